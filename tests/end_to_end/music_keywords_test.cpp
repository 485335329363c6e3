// The keywords that make a module follow more of its MIDI file: small songs
// that show each one, converted by the real run and read back (and where a cell
// cannot show it, rendered) by libopenmpt. Without the keyword the same songs
// convert to the bytes they always gave.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "end_to_end/players.h"
#include "support/midi_builder.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::MidiBuilder;
using testing::read_file;
using testing::run_in;
using testing::TempDir;

// Two looped samples: "lead" plays every program, "kick" the drum key 36.
const std::string kKit =
    "def lead.raw\n"
    "sample lead.raw C2 0 128\n"
    "d36 kick.raw C2\n"
    "sample kick.raw C2\n";

struct Converted {
    int code = 0;
    std::string err;
    std::vector<uint8_t> bytes;
};

// The song converted with the kit and `lines` added to its configuration.
Converted convert(const MidiBuilder& song, const std::string& lines, int modfmt = 1) {
    TempDir dir;
    dir.write("lead.raw", testing::ramp(256));
    dir.write("kick.raw", testing::ramp(512, 128));
    dir.write("kervo.cfg", kKit + lines + (modfmt == 2 ? "modfmt 2\n" : ""));
    song.write(dir.file("song.mid"));
    const auto result = run_in(dir.path(), {"kervo", "-q", "song", "out"});
    Converted converted{result.code, result.err, {}};
    if (result.code == 0) converted.bytes = read_file(dir.file(modfmt == 2 ? "out.mtm" : "out.mod"));
    return converted;
}

// One quarter note, with whatever the first track holds before it.
MidiBuilder named_song(const std::vector<std::pair<int, std::string>>& names) {
    MidiBuilder midi;
    midi.format(1).division(96).track();
    for (const auto& [track, name] : names)
        if (track == 0) midi.meta(0, 0x03, std::vector<uint8_t>(name.begin(), name.end()));
    midi.on(0, 0, 60, 100).off(96, 0, 60).end_of_track(0);
    midi.track();
    for (const auto& [track, name] : names)
        if (track == 1) midi.meta(0, 0x03, std::vector<uint8_t>(name.begin(), name.end()));
    midi.end_of_track(0);
    return midi;
}

TEST(Title, FromTheLineOrFromTheSong) {
    const std::string kDefault = "Converted by KERVO!";
    struct Case {
        std::string lines;
        std::vector<std::pair<int, std::string>> names;
        std::string title;
    };
    const Case cases[] = {
        {"", {{0, "Blupi"}}, kDefault},  // without the keyword the song's name plays no part
        {"title\n", {{0, "Blupi"}}, "Blupi"},
        {"title\n", {{0, "  A rather long song name  "}}, "A rather long song n"},
        {"title\n", {}, kDefault},
        {"title\n", {{1, "Second track"}}, kDefault},
        {"title\n", {{0, "   "}, {0, "Later"}}, "Later"},
        {"title\n", {{0, "First"}, {0, "Second"}}, "First"},
        {"title Our own name\n", {{0, "Blupi"}}, "Our own name"},
    };
    for (int modfmt : {1, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.lines + " modfmt " + std::to_string(modfmt));
            const Converted converted = convert(named_song(c.names), c.lines, modfmt);
            ASSERT_EQ(converted.code, 0) << converted.err;
            // The title field: 20 bytes after the MTM's 4-byte magic, zero-padded.
            const std::size_t at = modfmt == 2 ? 4 : 0;
            std::string field(converted.bytes.begin() + at, converted.bytes.begin() + at + 20);
            field = field.substr(0, field.find('\0'));
            EXPECT_EQ(field, c.title);
#ifdef KERVO_HAVE_OPENMPT
            testing::OpenmptModule module(converted.bytes);
            ASSERT_TRUE(module.loaded());
            EXPECT_EQ(module.metadata("title"), c.title);
#endif
        }
    }
}

}  // namespace
}  // namespace kervo
