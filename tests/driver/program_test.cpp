#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "driver/kit_run.h"
#include "driver/program.h"
#include "driver/run.h"

namespace kervo {
namespace {

// Both streams of a terminal in one log. Standard output is buffered as
// std::cout is and reaches the log only when flushed; standard error goes
// straight through, so the log shows whether output was flushed before an
// error line.
class Terminal {
public:
    class Buffered : public std::stringbuf {
    public:
        explicit Buffered(std::string& log) : log_(log) {}

    protected:
        int sync() override {
            log_ += str();
            str("");
            return 0;
        }

    private:
        std::string& log_;
    };
    class Direct : public std::streambuf {
    public:
        explicit Direct(std::string& log) : log_(log) {}

    protected:
        int_type overflow(int_type c) override {
            if (c != traits_type::eof()) log_ += static_cast<char>(c);
            return c;
        }

    private:
        std::string& log_;
    };

    std::string log;
    Buffered out_buffer{log};
    Direct err_buffer{log};
    std::ostream out{&out_buffer};
    std::ostream err{&err_buffer};
    Console console{out, err, "unset"};
};

std::vector<std::string> seen_options;

int succeeds(const std::vector<std::string>& options, Console& console) {
    seen_options = options;
    console.out << "progress\n";
    return 0;
}
int fails_fatally(const std::vector<std::string>&, Console& console) {
    console.out << "progress\n";
    throw console.fatal("broken");
}
int runs_out_of_memory(const std::vector<std::string>&, Console& console) {
    console.out << "progress\n";
    throw std::bad_alloc();
}

TEST(Program, NamesTheConsoleAndTurnsErrorsIntoALineAndCodeOne) {
    struct Case {
        std::vector<std::string> args;
        ProgramBody body;
        int code;
        std::string log;  // both streams in the order a terminal shows them
    };
    const Case cases[] = {
        {{"/usr/bin/tool", "-q", "x"}, succeeds, 0, ""},
        {{"tool"}, fails_fatally, 1, "progress\ntool: broken\n"},
        {{}, fails_fatally, 1, "progress\ndefault: broken\n"},
        {{"C:\\BIN\\TOOL.EXE"}, fails_fatally, 1, "progress\nTOOL.EXE: broken\n"},
        {{"tool"}, runs_out_of_memory, 1, "progress\ntool: Cannot allocate memory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Terminal terminal;
        EXPECT_EQ(run_program(c.args, terminal.console, "default", c.body), c.code);
        EXPECT_EQ(terminal.log, c.log);
    }
    // The body sees the arguments after the invocation name.
    EXPECT_EQ(seen_options, (std::vector<std::string>{"-q", "x"}));
}

// Both programs go through the skeleton: their error lines carry the name they
// were invoked by, or their own name when the vector is empty.
TEST(Program, BothProgramsNameTheirErrorsAfterTheInvocation) {
    struct Case {
        int (*run)(const std::vector<std::string>&, Console&);
        std::vector<std::string> args;
        std::string err_prefix;
    };
    const Case cases[] = {
        {run, {"/opt/kervo-dev", "-c/nonexistent/kervo.cfg", "-q", "song"}, "kervo-dev: "},
        {kit::kit_run, {"/opt/kit-dev", "/nonexistent/dir/bank.sf2", "/nonexistent/kit"}, "kit-dev: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Terminal terminal;
        EXPECT_EQ(c.run(c.args, terminal.console), 1);
        terminal.out.flush();
        EXPECT_EQ(terminal.log.rfind(c.err_prefix, 0), 0u) << terminal.log;
    }
    Terminal kervo_terminal;
    EXPECT_EQ(run({}, kervo_terminal.console), 1);
    EXPECT_EQ(kervo_terminal.console.program_name, "kervo");
    Terminal kit_terminal;
    EXPECT_EQ(kit::kit_run({}, kit_terminal.console), 1);
    EXPECT_EQ(kit_terminal.console.program_name, "kervo-kit");
}

}  // namespace
}  // namespace kervo
