/*
 * Checks the usage text, the name in front of error lines and the order of banner and error,
 * mostly through whole runs in a temporary folder. These runs stop at the usage text or at a
 * missing input, so no song is needed.
 */
#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::run_in;
using testing::TempDir;

TEST(Run, UsageForZeroOrThreePlainArguments) {
    TempDir dir;
    // Options do not count as plain arguments: "-q -s" still leaves zero and "-q a b c" three. Nor
    // does -q silence the usage text.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"kervo"}, {"kervo", "-q", "-s"}, {"kervo", "a", "b", "c"}, {"kervo", "-q", "a", "b", "c"}}) {
        SCOPED_TRACE(args.size());
        const auto result = run_in(dir.path(), args);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, kUsageText);
        EXPECT_EQ(result.err, "");
    }
}

TEST(Run, UsageTextIsExact) {
    // The test above compares against this same constant, so only the literal here catches a
    // changed wording.
    EXPECT_STREQ(kUsageText,
                 "Use: kervo [-cFile] [-dChannel] [-fFrac] [-q] [-s] infile[.mid] [outfile[.mod]]\n"
                 "  version 0.3\n"
                 "  Creates Protracker MOD and MTM files from General MIDI files\n");
}

// The invocation name after its last directory separator prefixes every error
// line; a name unlike the default shows that it is really taken.
TEST(Run, ErrorLinesUseTheInvocationName) {
    TempDir dir;
    struct Case { const char* invocation; const char* name; };
    const Case cases[] = {{"/opt/bin/kervo-dev", "kervo-dev"}, {"C:\\BIN\\KERVO.EXE", "KERVO.EXE"}, {"mk", "mk"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.invocation);
        // The bad -f value gives one error line, then three plain names end the run in usage on
        // standard output.
        const auto result = run_in(dir.path(), {c.invocation, "-fx", "a", "b", "c"});
        EXPECT_EQ(result.err, std::string(c.name) + ": Invalid quantize fraction - using default\n");
    }
}

TEST(Run, BannerComesBeforeTheMissingInputError) {
    TempDir dir;
    // Without a configuration the run would end before the banner.
    dir.write("kervo.cfg", std::string("def piano\nsample piano C2\n"));
    const auto loud = run_in(dir.path(), {"kervo", "missing"});
    EXPECT_EQ(loud.code, 1);
    EXPECT_EQ(loud.out, "kervo ver 0.3: Converting 'missing.mid' to 'missing.mod'\n");
    EXPECT_EQ(loud.err, "kervo: No such file or directory\n");

    const auto quiet = run_in(dir.path(), {"kervo", "-q", "missing"});
    EXPECT_EQ(quiet.code, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "kervo: No such file or directory\n");
}

}  // namespace
}  // namespace kervo
