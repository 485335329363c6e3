#include <gtest/gtest.h>

#include "support/midi_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::MidiBuilder;
using testing::run_in;
using testing::TempDir;

// Every refusal of the MIDI reader ends the run with "Not a legal MIDI file",
// after any notice of the reader's own.
TEST(RunMidi, RefusedFileEndsTheRunWithCodeOne) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string out;
    };
    const std::string banner = "kervo ver 0.3: Converting 'song.mid' to 'song.mod'\n";
    const Case cases[] = {
        {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, banner},
        {"too few tracks", MidiBuilder().declared_tracks(2).track().end_of_track(0).bytes(),
         banner + "** MIDI file ends prematurely **\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("kervo.cfg", std::string("def piano\nsample piano C2\n"));
        dir.write("song.mid", c.bytes);
        const auto result = run_in(dir.path(), {"kervo", "song"});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "kervo: Not a legal MIDI file: song.mid\n");
    }
}

// The configuration is read after the whole command line, so its fract line
// decides the row length whatever -f said.
TEST(RunMidi, ConfigurationFractWinsOverTheCommandLine) {
    TempDir dir;
    dir.write("kervo.cfg", std::string("def piano\nsample piano C2\nfract 32\n"));
    MidiBuilder().track().end_of_track(0).write(dir.file("song.mid"));
    for (const char* option : {"-f8", "-f8t", "-fabc"}) {
        SCOPED_TRACE(option);
        const auto result = run_in(dir.path(), {"kervo", "-q", "-s", option, "song"});
        EXPECT_EQ(result.out.rfind(" Ticks to quantize: 12\n", 0), 0u) << result.out;
    }
}

TEST(RunMidi, UnusableQuantizeFractionEndsTheRunWithItsOwnLine) {
    TempDir dir;
    dir.write("kervo.cfg", std::string("def piano\nsample piano C2\n"));
    MidiBuilder().division(2).track().end_of_track(0).write(dir.file("song.mid"));
    const auto result = run_in(dir.path(), {"kervo", "-q", "song"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kervo: Cannot quantize with a fraction of 16 at 2 ticks per quarter note\n");
}

}  // namespace
}  // namespace kervo
