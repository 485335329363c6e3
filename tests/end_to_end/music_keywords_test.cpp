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

#ifdef KERVO_HAVE_OPENMPT
constexpr int kNote = OPENMPT_MODULE_COMMAND_NOTE;
constexpr int kInstrument = OPENMPT_MODULE_COMMAND_INSTRUMENT;
constexpr int kEffect = OPENMPT_MODULE_COMMAND_EFFECT;
constexpr int kParameter = OPENMPT_MODULE_COMMAND_PARAMETER;

// A note cut: set volume 0 in a cell without a note.
bool is_cut(const testing::OpenmptModule& module, int row, int channel) {
    return module.command(0, row, channel, kNote) == 0 && module.command(0, row, channel, kInstrument) == 0 &&
           module.command(0, row, channel, kEffect) != 0 && module.command(0, row, channel, kParameter) == 0;
}

// The rows of pattern 0 in which `channel` holds a note cut.
std::vector<int> cut_rows(const testing::OpenmptModule& module, int channel) {
    std::vector<int> rows;
    for (int row = 0; row < 64; ++row)
        if (is_cut(module, row, channel)) rows.push_back(row);
    return rows;
}
#endif

// A phrase with the pedal: C played for a row, then E for a row, both released
// while the pedal is down; the pedal comes up in row 8 (tick 192); G in row 12
// lasts a row. Without the pedal's controllers the song is otherwise the same.
MidiBuilder pedal_phrase(bool controllers) {
    MidiBuilder m;
    m.format(0).division(96).track();
    if (controllers) m.controller(0, 0, 64, 127);
    m.on(0, 0, 60, 100).off(24, 0, 60).on(0, 0, 64, 100).off(24, 0, 64);
    if (controllers) m.controller(144, 0, 64, 0);
    m.on(controllers ? 96 : 240, 0, 67, 100).off(24, 0, 67).end_of_track(0);
    return m;
}

TEST(Sustain, HeldNotesAreCutInTheRowOfThePedalsRelease) {
    for (int modfmt : {1, 2}) {
        SCOPED_TRACE(modfmt);
        // Without the keyword the pedal changes no byte.
        const Converted plain = convert(pedal_phrase(true), "", modfmt);
        ASSERT_EQ(plain.code, 0) << plain.err;
        EXPECT_EQ(plain.bytes, convert(pedal_phrase(false), "", modfmt).bytes);

        const Converted held = convert(pedal_phrase(true), "sustain\n", modfmt);
        ASSERT_EQ(held.code, 0) << held.err;
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule without(plain.bytes);
        ASSERT_TRUE(without.loaded());
        // Today: C is cut in row 1, where E takes its channel and is cut in row 2.
        EXPECT_EQ(cut_rows(without, 0), (std::vector<int>{2}));
        testing::OpenmptModule module(held.bytes);
        ASSERT_TRUE(module.loaded());
        // With the pedal C and E sound together on two channels until the
        // release in row 8, where both are cut.
        EXPECT_EQ(module.command(0, 0, 0, kInstrument), 1);
        EXPECT_EQ(module.command(0, 1, 1, kInstrument), 1);
        EXPECT_EQ(cut_rows(module, 0), (std::vector<int>{8}));
        EXPECT_EQ(cut_rows(module, 1), (std::vector<int>{8}));
        EXPECT_EQ(module.command(0, 12, 2, kInstrument), 1);
        EXPECT_EQ(cut_rows(module, 2), (std::vector<int>{13}));
#endif
    }
}

}  // namespace
}  // namespace kervo
