// The slips a new user makes with the real programs and the bundled kit: a
// configuration or a sample where the module's name belongs, an option from
// another program, a call for help. Each gives its line and exit code, and
// every file the user had stays byte for byte as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/kit_run.h"
#include "support/process.h"
#include "support/test_support.h"

namespace kervo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RunResult;
using testing::TempDir;

std::map<std::string, std::vector<uint8_t>> contents_of(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> contents;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        contents[entry.path().string()] = entry.is_regular_file() ? read_file(entry.path().string()) : std::vector<uint8_t>();
    return contents;
}

// A copy of the bundled kit in kit/ and the example song beside it, run from
// inside kit/ as the README shows.
class UserFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(fs::path(KERVO_SOURCE_DIR) / "examples" / "kit", kit());
        fs::copy_file(fs::path(KERVO_SOURCE_DIR) / "examples" / "demo.mid", dir.path() / "demo.mid");
    }
    fs::path kit() const { return dir.path() / "kit"; }
    TempDir dir;
};

TEST_F(UserFiles, KervoKeepsWhatItDidNotMake) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;   // standard output; "*" for anything
        std::string err;
        std::vector<std::string> made;  // files the run adds, under the temporary directory
    };
    const std::string banner = "kervo ver 0.3: Converting '../demo.mid' to '";
    const std::string unknown = "kervo: Warning -- Unknown option ignored: ";
    // The bundled MOD configuration's 8 channels leave out one note of the demo.
    const std::string demo_channels =
        "kervo: Warning -- The song plays up to 9 notes at once, the module has 8 channels: 1 note left out; "
        "a \"maxchan 9\" line keeps them all\n";
    const Case cases[] = {
        // The kit's other configuration under the default one, then as the one read.
        {{"../demo.mid", "kervo-xm.cfg"}, 1, banner + "kervo-xm.cfg'\n",
         "kervo: Will not write over a file that is not a module: kervo-xm.cfg\n"
         "kervo: -ckervo-xm.cfg reads it as the configuration\n", {}},
        {{"-q", "../demo.mid", "../kit/kervo-mtm.cfg"}, 1, "",
         "kervo: Will not write over a file that is not a module: ../kit/kervo-mtm.cfg\n"
         "kervo: -c../kit/kervo-mtm.cfg reads it as the configuration\n", {}},
        {{"-ckervo-xm.cfg", "../demo.mid", "kervo-xm.cfg"}, 1, banner + "kervo-xm.cfg'\n",
         "kervo: Will not write over the configuration file: kervo-xm.cfg\n", {}},
        {{"-q", "../demo.mid", "piano_lo.wav"}, 1, "", "kervo: Will not write over the sample file: piano_lo.wav\n", {}},
        {{"-q", "../demo.mid", "../kit/./kervo.cfg"}, 1, "",
         "kervo: Will not write over the configuration file: ../kit/./kervo.cfg\n", {}},
        {{"--help"}, 0, kHelpText, "", {}},
        {{"--help", "../demo.mid"}, 0, kHelpText, "", {}},
        {{"-h", "-q", "../demo.mid", "out"}, 0, kHelpText, "", {}},
        {{"--version", "../demo.mid"}, 0, kVersionText, "", {}},
        {{}, 1, kUsageText, "", {}},
        {{"--output=x.mod"}, 1, kUsageText,
         unknown + "--output=x.mod (the output name follows the MIDI file's: kervo song.mid x.mod)\n", {}},
        // The run goes on without the option, and the module is where it always went.
        {{"-q", "--output=x.mod", "../demo.mid"}, 0, "",
         unknown + "--output=x.mod (the output name follows the MIDI file's: kervo song.mid x.mod)\n" + demo_channels,
         {"demo.mod"}},
        {{"-q", "../demo.mid", "-o", "../x.mod"}, 0, "",
         unknown + "-o (the output name follows the MIDI file's: kervo song.mid ../x.mod)\n" + demo_channels, {"x.mod"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto before = contents_of(dir.path());
        const RunResult result = testing::run_binary(kit(), c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        auto after = contents_of(dir.path());
        for (const auto& name : c.made) {
            const std::string path = (dir.path() / name).string();
            ASSERT_EQ(after.count(path), 1u) << name;
            EXPECT_GT(after[path].size(), 1084u) << name;
            after.erase(path);
            fs::remove(path);
        }
        EXPECT_EQ(after, before) << "every file as it was, none added or removed";
    }
}

TEST_F(UserFiles, KervoKitNamesItsSlips) {
    const std::string song = (dir.path() / "demo.mid").string();
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const Case cases[] = {
        {{"-o", "bank.sf2", "kit2"}, kit::kKitUsageText, "kervo-kit: unknown option -o\n"},
        {{"--format=IT", "bank.sf2", "kit2"}, "", "kervo-kit: --format=IT: the format is mod, mtm or xm\n"},
        // The path is looked at before the bank is opened or read.
        {{"missing.sf2", song + "/kit"}, "", "kervo-kit: cannot create the kit directory " + song + "/kit: Not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto before = contents_of(dir.path());
        const RunResult result = testing::run_program(KERVO_KIT_BINARY, dir.path(), c.args);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(contents_of(dir.path()), before);
    }
}

// A folder that may not be written is told before the bank is even opened,
// whether the kit goes into it or is to be made inside it.
TEST_F(UserFiles, KervoKitChecksItsFolderFirst) {
    if (!testing::permissions_can_be_tested()) GTEST_SKIP() << "root without setpriv";
    // Another user must be able to enter the directory.
    fs::permissions(dir.path(), fs::perms::all);
    fs::create_directory(dir.path() / "locked");
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    struct Case { const char* place; std::string err; };
    const Case cases[] = {
        {"locked", "kervo-kit: cannot write into the kit directory locked: Permission denied\n"},
        {"locked/kit", "kervo-kit: cannot create the kit directory locked/kit: Permission denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        const RunResult result = testing::run_program(KERVO_KIT_BINARY, dir.path(), {"missing.sf2", c.place},
                                                      {"", testing::as_unprivileged_user()});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(fs::is_empty(dir.path() / "locked"));
    }
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace kervo
