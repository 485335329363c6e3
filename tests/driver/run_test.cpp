#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "driver/command_line.h"
#include "support/midi_builder.h"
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

// The help and the version go to standard output with exit code 0, and the run
// does nothing else, also when a song and other options follow.
TEST(Run, HelpAndVersionEndTheRun) {
    TempDir dir;
    dir.write("kervo.cfg", std::string("def piano\nsample piano C2\n"));
    dir.write("piano", std::vector<uint8_t>(64, 0x10));
    dir.write("song.mid", testing::MidiBuilder().track().on(0, 0, 60, 100).off(24, 0, 60).end_of_track(0).bytes());
    struct Case { std::vector<std::string> args; const char* out; };
    const Case cases[] = {{{"kervo", "--help"}, kHelpText},          {{"kervo", "-h"}, kHelpText},
                          {{"kervo", "--help", "song.mid"}, kHelpText}, {{"kervo", "song", "-s", "-h", "x"}, kHelpText},
                          {{"kervo", "--version"}, kVersionText},   {{"kervo", "-q", "song", "--version"}, kVersionText}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto result = run_in(dir.path(), c.args);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "song.mod"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.mod"));
    }
}

// The help opens with the usage line, names the three formats and says what
// each option of the usage line does; the version is the one the help shows.
TEST(Run, HelpTextCoversTheUsage) {
    const std::string help = kHelpText;
    const std::string usage = kUsageText;
    EXPECT_EQ(help.substr(0, help.find('\n')), usage.substr(0, usage.find('\n')));
    for (const char* format : {"MOD", "MTM", "XM"}) EXPECT_NE(help.find(format), std::string::npos) << format;
    for (const char* option : {"\n  -cFile ", "\n  -dChannel ", "\n  -fFrac ", "\n  -q ", "\n  -s ", "\n  -h, --help ",
                               "\n  --version "}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    std::smatch version;
    const std::string version_text = kVersionText;
    ASSERT_TRUE(std::regex_match(version_text, version, std::regex("kervo ([0-9]+\\.[0-9]+(\\.[0-9]+)*)\n")));
    EXPECT_NE(help.find("\n  version " + version[1].str() + "\n"), std::string::npos);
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
