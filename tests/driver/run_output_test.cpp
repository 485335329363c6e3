// What the output name may replace: never the input itself, whatever path
// leads to it, another MIDI file, the configuration, a sample or any file that
// is not a module; an existing module as always. And where a name that names a
// folder puts the module.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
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

// Every file under `dir` with its bytes.
std::map<std::string, std::vector<uint8_t>> contents_of(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> contents;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        contents[entry.path().string()] = fs::is_regular_file(entry.path()) ? read_file(entry.path().string())
                                                                            : std::vector<uint8_t>();
    }
    return contents;
}

// A configuration, a sample file that any of its lines names (through spath,
// also one that no sample line tunes), and whatever is not a module is the
// user's, whatever name or link leads to it: the run stops before it writes,
// and every file stays as it was.
TEST(RunOutput, NeverWritesOverWhatKervoDidNotMake) {
    const std::vector<uint8_t> song = MidiBuilder().track().on(0, 0, 60, 100).off(24, 0, 60).end_of_track(0).bytes();
    std::vector<uint8_t> other_trackers_module(2000, 0);
    const std::string protracker = "M.K.";
    std::copy(protracker.begin(), protracker.end(), other_trackers_module.begin() + 1080);
    const std::string config_line = "kervo: Will not write over the configuration file: ";
    const std::string sample_line = "kervo: Will not write over the sample file: ";
    const std::string other_line = "kervo: Will not write over a file that is not a module: ";
    struct Case {
        const char* what;
        std::vector<std::string> args;  // after the program name
        std::string output;             // the output name that the run builds
        std::string line;               // the last line of standard error
    };
    const Case cases[] = {
        {"the configuration", {"song", "kervo.cfg"}, "kervo.cfg", config_line},
        {"the configuration that -c names", {"-calt.cfg", "song", "alt.cfg"}, "alt.cfg", config_line},
        {"the configuration by another path", {"song", "./samples/../kervo.cfg"}, "./samples/../kervo.cfg", config_line},
        {"a link to the configuration", {"song", "cfglink"}, "cfglink.mod", config_line},
        {"a sample found through spath", {"song", "samples/piano.raw"}, "samples/piano.raw", sample_line},
        {"a sample that no sample line tunes", {"song", "samples/../samples/typo.raw"}, "samples/../samples/typo.raw",
         sample_line},
        {"a sample under the second configuration's spath", {"-calt.cfg", "song", "other/piano.raw"}, "other/piano.raw",
         sample_line},
        {"a text file", {"song", "notes.txt"}, "notes.txt", other_line},
        {"another tracker's module", {"song", "theirs"}, "theirs.mod", other_line},
        {"a file too short for a module", {"song", "short"}, "short.mod", other_line},
        {"a link to a text file", {"song", "noteslink"}, "noteslink.mod", other_line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // "1 typo" names a file that no sample line tunes.
        dir.write("kervo.cfg", std::string("spath samples/\ndef piano.raw\nsample piano.raw C2\n1 typo.raw\n"));
        dir.write("alt.cfg", std::string("spath other/\ndef piano.raw\nsample piano.raw C2\n"));
        fs::create_directory(dir.path() / "samples");
        fs::create_directory(dir.path() / "other");
        dir.write("samples/piano.raw", std::vector<uint8_t>(64, 0x10));
        dir.write("samples/typo.raw", std::vector<uint8_t>(64, 0x20));
        dir.write("other/piano.raw", std::vector<uint8_t>(64, 0x30));
        dir.write("song.mid", song);
        dir.write("notes.txt", std::string("my notes\n"));
        dir.write("theirs.mod", other_trackers_module);
        dir.write("short.mod", protracker);
        // Windows may make no links; the cases that need them wait for a system that does.
        const bool links = symlink("kervo.cfg", dir.file("cfglink.mod")) && symlink("notes.txt", dir.file("noteslink.mod"));
        if (!links && c.output.find("link") != std::string::npos) continue;
        const auto before = contents_of(dir.path());

        std::vector<std::string> args = {"kervo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = run_in(dir.path(), args);
        EXPECT_EQ(result.code, 1);
        // Other lines may come first: warnings about the configuration.
        const std::string last = c.line + c.output + "\n";
        ASSERT_GE(result.err.size(), last.size()) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - last.size()), last) << result.err;
        EXPECT_EQ(result.out, "kervo ver 0.3: Converting 'song.mid' to '" + c.output + "'\n");
        EXPECT_EQ(contents_of(dir.path()), before) << "every file as it was, none added or removed";
    }
}

// What kervo may have made is replaced as before: a module of each format it
// writes, an empty file, and a device, which is written rather than replaced.
TEST(RunOutput, ReplacesAModuleOrAnEmptyFile) {
    const std::vector<uint8_t> song = MidiBuilder().track().on(0, 0, 60, 100).off(24, 0, 60).end_of_track(0).bytes();
    struct Case {
        const char* what;
        std::string config;
        std::string output;
        std::vector<uint8_t> before;  // empty: the run's own earlier module
    };
    const std::string mod = "def piano\nsample piano C2\n";
    const Case cases[] = {
        {"a MOD of 8 channels", mod, "song.mod", testing::earlier_module("8 channels")},
        {"kervo's own MOD", mod, "song.mod", {}},
        {"kervo's own MTM", "modfmt 2\n" + mod, "song.mtm", {}},
        {"kervo's own XM", "modfmt 3\n" + mod, "song.xm", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("kervo.cfg", c.config);
        dir.write("song.mid", song);
        dir.write("piano", std::vector<uint8_t>(64, 0x10));
        std::vector<uint8_t> before = c.before;
        if (before.empty()) {
            // The same song at another fraction, so that the two modules differ.
            ASSERT_EQ(run_in(dir.path(), {"kervo", "-q", "-f8", "song"}).code, 0);
            before = read_file(dir.file(c.output));
        } else {
            dir.write(c.output, before);
        }
        const auto result = run_in(dir.path(), {"kervo", "-q", "song"});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_NE(read_file(dir.file(c.output)), before);
        EXPECT_GT(read_file(dir.file(c.output)).size(), 256u);
    }
    TempDir dir;
    dir.write("kervo.cfg", mod);
    dir.write("song.mid", song);
    dir.write("piano", std::vector<uint8_t>(64, 0x10));
    dir.write("song.mod", std::string());
    EXPECT_EQ(run_in(dir.path(), {"kervo", "-q", "song"}).code, 0);
    EXPECT_EQ(read_file(dir.file("song.mod")).size(), 1084u + 4 * 4 * 64 + 64);
#ifndef _WIN32
    // Through a link, since "/dev/null" itself would get the extension.
    ASSERT_TRUE(symlink("/dev/null", dir.file("device.mod")));
    const auto to_device = run_in(dir.path(), {"kervo", "-q", "song", "device"});
    EXPECT_EQ(to_device.code, 0);
    EXPECT_EQ(to_device.err, "");
    EXPECT_TRUE(fs::is_symlink(dir.file("device.mod")));
#endif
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
