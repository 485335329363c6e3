// What the output name may replace: never the input itself, whatever path
// leads to it, and never another MIDI file; an existing module as always. And
// where a name that names a folder puts the module.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "support/midi_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

namespace fs = std::filesystem;
using testing::MidiBuilder;
using testing::read_file;
using testing::run_in;
using testing::TempDir;

// A symbolic link where the system makes them (Windows may not, for a user
// without the right); false where it does not.
bool symlink(const std::string& target, const std::string& link) {
    std::error_code error;
    fs::create_symlink(target, link, error);
#ifndef _WIN32
    EXPECT_FALSE(error) << "every POSIX system makes them: " << error.message();
#endif
    return !error;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path().string());
    return names;
}

TEST(RunOutput, NeverWritesOverTheInputOrAnotherMidiFile) {
    const std::vector<uint8_t> song = MidiBuilder().track().on(0, 0, 60, 100).off(24, 0, 60).end_of_track(0).bytes();
    const std::vector<uint8_t> other = MidiBuilder().division(48).track().end_of_track(0).bytes();
    struct Case {
        const char* what;
        std::function<bool(const TempDir&)> set_up;  // false: cannot be set up here
        std::vector<std::string> names;  // the input and output names given
        std::string kept;                // the file that must stay as it was
        std::string line;                // the error line
    };
    const std::string input_line = "kervo: Will not write over the input file: ";
    const std::string midi_line = "kervo: Will not write over the MIDI file: ";
    const Case cases[] = {
        {"the same name", [](const TempDir&) { return true; }, {"song.mid", "song.mid"}, "song.mid", input_line + "song.mid"},
        {"another path to it", [](const TempDir&) { return true; }, {"song", "./sub/../song.mid"}, "song.mid",
         input_line + "./sub/../song.mid"},
        {"a symbolic link to it", [](const TempDir& dir) { return symlink("song.mid", dir.file("link.mod")); },
         {"song", "link"}, "song.mid", input_line + "link.mod"},
        {"a hard link to it", [](const TempDir& dir) {
             fs::create_hard_link(dir.file("song.mid"), dir.file("hard.mod"));
             return true;
         },
         {"song", "hard"}, "song.mid", input_line + "hard.mod"},
        {"the input through a link", [](const TempDir& dir) { return symlink("song.mid", dir.file("in.mid")); },
         {"in", "song.mid"}, "song.mid", input_line + "song.mid"},
        {"a second song", [&](const TempDir& dir) {
             dir.write("b.mid", other);
             return true;
         },
         {"song", "b.mid"}, "b.mid",
         midi_line + "b.mid"},
        {"a song under a module's name", [&](const TempDir& dir) {
             dir.write("b.mod", other);
             return true;
         },
         {"song", "b"},
         "b.mod", midi_line + "b.mod"},
        {"a link to a song", [&](const TempDir& dir) {
             dir.write("b.mid", other);
             return symlink("b.mid", dir.file("out.mod"));
         },
         {"song", "out"}, "b.mid", midi_line + "out.mod"},
    };
    for (const bool quiet : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (quiet ? ", quiet" : ""));
            TempDir dir;
            dir.write("kervo.cfg", std::string("def piano\nsample piano C2\n"));
            dir.write("song.mid", song);
            fs::create_directory(dir.path() / "sub");
            if (!c.set_up(dir)) continue;
            const std::vector<uint8_t> before = read_file(dir.file(c.kept));
            const std::set<std::string> files = names_in(dir.path());

            std::vector<std::string> args = {"kervo"};
            if (quiet) args.push_back("-q");
            args.insert(args.end(), c.names.begin(), c.names.end());
            const auto result = run_in(dir.path(), args);
            EXPECT_EQ(result.code, 1);
            EXPECT_EQ(result.err, c.line + "\n");
            EXPECT_EQ(result.out.find("Writing"), std::string::npos) << result.out;
            EXPECT_EQ(quiet, result.out.empty()) << result.out;
            EXPECT_EQ(read_file(dir.file(c.kept)), before);
            EXPECT_EQ(names_in(dir.path()), files) << "no file made or removed";
        }
    }
}

// Anything but a MIDI file under the output name is replaced, as before: a
// module, a file too short to tell, text that merely starts like "MT".
TEST(RunOutput, ReplacesAnExistingFileThatIsNoMidiFile) {
    const std::vector<uint8_t> song = MidiBuilder().track().on(0, 0, 60, 100).off(24, 0, 60).end_of_track(0).bytes();
    for (const std::string& old : {std::string("M.K. an old module"), std::string("MTh"), std::string("MTrk"),
                                  std::string()}) {
        SCOPED_TRACE(old);
        TempDir dir;
        dir.write("kervo.cfg", std::string("def piano\nsample piano C2\n"));
        dir.write("song.mid", song);
        dir.write("song.mod", old);
        dir.write("piano", std::vector<uint8_t>(64, 0x10));
        const auto result = run_in(dir.path(), {"kervo", "-q", "song"});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_NE(read_file(dir.file("song.mod")), std::vector<uint8_t>(old.begin(), old.end()));
        EXPECT_EQ(read_file(dir.file("song.mod")).size(), 1084u + 4 * 4 * 64 + 64);
    }
}

// A second name that ends in a separator is a folder: the module goes there
// under its default name, in the format the configuration asks for; a folder
// that is not there is the system's error, as for any output path.
TEST(RunOutput, ANameEndingInASeparatorIsAFolder) {
    const std::vector<uint8_t> song = MidiBuilder().track().on(0, 0, 60, 100).off(24, 0, 60).end_of_track(0).bytes();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;              // standard output
        std::string err;              // standard error
        std::vector<std::string> made;  // the files the run adds
    };
    const Case cases[] = {
        {{"-q", "demo.mid", "outdir/"}, 0, "", "", {"outdir/demo.mod"}},
        {{"-q", "-cmtm.cfg", "sub/demo.v2.mid", "outdir/"}, 0, "", "", {"outdir/demo.mtm"}},
        {{"-q", "sub/demo.v2.mid", "sub/"}, 0, "", "", {"sub/demo.mod"}},
        {{"-q", "demo.mid", "nosuch/"}, 1, "", "kervo: No such file or directory\n", {}},
        // The root folder is a folder like any other: shown here by a run that
        // stops at its missing input, so that the test writes nothing there.
        {{"gone.mid", "/"}, 1, "kervo ver 0.3: Converting 'gone.mid' to '/gone.mod'\n",
         "kervo: No such file or directory\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        TempDir dir;
        dir.write("kervo.cfg", std::string("def piano\nsample piano C2\n"));
        dir.write("mtm.cfg", std::string("modfmt 2\ndef piano\nsample piano C2\n"));
        dir.write("piano", std::vector<uint8_t>(64, 0x10));
        dir.write("demo.mid", song);
        fs::create_directory(dir.path() / "sub");
        fs::create_directory(dir.path() / "outdir");
        dir.write("sub/demo.v2.mid", song);
        std::set<std::string> expected = names_in(dir.path());
        for (const auto& made : c.made) expected.insert((dir.path() / made).make_preferred().string());

        std::vector<std::string> args = {"kervo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = run_in(dir.path(), args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(names_in(dir.path()), expected);
        for (const auto& made : c.made) EXPECT_GT(read_file(dir.file(made)).size(), 64u) << made;
    }
    EXPECT_FALSE(fs::exists("/gone.mod"));
}

}  // namespace
}  // namespace kervo
