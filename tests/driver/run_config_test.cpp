/*
 * Runs the whole program in a temporary directory of its own and compares exit code, standard
 * output and standard error exactly. The first test supplies no MIDI file, so every run fails, and
 * how far the output got shows the order of the steps. The second supplies a small song that does
 * convert, and looks at the warnings about names and notes that were left out.
 */
#include <gtest/gtest.h>

#include "support/midi_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::MidiBuilder;
using testing::run_in;
using testing::TempDir;

// The configuration is read after the whole command line and before the output
// name and the banner.
TEST(RunConfig, ConfigurationComesBeforeTheBanner) {
    // An empty config_name means that no configuration is written at all, which is how the missing
    // file case comes about.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string config_name;
        std::string config;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"missing file", {"kervo", "song"}, "", "", "",
         "kervo: Cannot find config file: kervo.cfg\n"},
        {"named by -c", {"kervo", "-cother.cfg", "song"}, "other.cfg", "def a\nsample a C2\nbad\n", "",
         "kervo: Error in config file: line 3\nkervo: line 3: unknown keyword 'bad'\n"},
        {"MTM output", {"kervo", "song"}, "kervo.cfg", "def a\nsample a C2\nmodfmt 2\n",
         "kervo ver 0.3: Converting 'song.mid' to 'song.mtm'\n", "kervo: No such file or directory\n"},
        {"fract wins over -f", {"kervo", "-fx", "song"}, "kervo.cfg", "def a\nsample a C2\nfract 0\n", "",
         "kervo: Invalid quantize fraction - using default\nkervo: Error in config file: line 3\n"
         "kervo: line 3: fract '0' is no fraction; use one such as 16 or 8t\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (!c.config_name.empty()) dir.write(c.config_name, c.config);
        const auto result = run_in(dir.path(), c.args);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

// A misspelt name converts as before, but no longer in silence: the name that
// lost its place, where it was lost, and the notes that went with it.
TEST(RunConfig, NamesWithoutSampleLinesAreTold) {
    // These lines are spelt correctly and stand at the end of each configuration, after the lines
    // that use the names. A name can therefore be called unknown only once the whole file has been
    // read.
    const std::string samples = "sample a.raw C2\nsample piano_lo.raw C2\nsample kick.raw C2\n";
    struct Case {
        const char* what;
        std::string config;
        std::string err;
    };
    const std::string w = "kervo: Warning -- ";
    // The song plays drum keys 35, 36 and 40 once each. In the second case d35 and d36 both name
    // kik.raw, which makes one warning for the name and 2 lost notes, while d40 has no line and
    // loses 1 under a separate warning. The misspelt piano costs program 0 its sample, but no lost
    // note is reported for it.
    const Case cases[] = {
        {"every name has its sample line", "def a.raw\n0 piano_lo.raw\nd35 kick.raw\nd36 kick.raw\n" + samples,
         w + "No drum line for d40: 1 note left out\n"},
        {"a program's and a drum line's name misspelt",
         "def a.raw\n0 piano_l.raw\nd35 kik.raw\nd36 kik.raw\n" + samples,
         w + "No sample line for 'kik.raw': left out of drum keys d35, d36; did you mean 'kick.raw'?\n" +
             w + "No sample line for 'piano_l.raw': left out of program 0; did you mean 'piano_lo.raw'?\n" +
             w + "No drum line for d40: 1 note left out\n" +
             w + "No sample line for drum lines d35, d36: 2 notes left out\n"},
        {"the only loss is a drum line's sample",
         "def a.raw\n0 piano_lo.raw\nd35 kik.raw\nd36 kick.raw\nd40 kick.raw\n" + samples,
         w + "No sample line for 'kik.raw': left out of drum key d35; did you mean 'kick.raw'?\n" +
             w + "No sample line for drum line d35: 1 note left out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Every correctly named sample exists with some data in it, so the names in the
        // configuration are all there is to warn about.
        for (const char* name : {"a.raw", "piano_lo.raw", "kick.raw"}) dir.write(name, std::string(64, '\x20'));
        dir.write("kervo.cfg", c.config);
        MidiBuilder()
            .format(0)
            .division(96)
            .track()
            .on(0, 0, 60, 100)
            .off(24, 0, 60)
            .on(0, 9, 35, 100)
            .on(0, 9, 36, 100)
            .on(0, 9, 40, 100)
            .off(24, 9, 35)
            .off(0, 9, 36)
            .off(0, 9, 40)
            .end_of_track(0)
            .write(dir.file("song.mid"));
        // -q keeps standard output empty but does not hold back the warnings, and these leave the
        // exit code at 0.
        const auto result = run_in(dir.path(), {"kervo", "-q", "song"});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}

}  // namespace
}  // namespace kervo
