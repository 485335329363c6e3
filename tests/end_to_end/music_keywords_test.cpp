// The keywords that make a module follow more of its MIDI file: small songs
// that show each one, converted by the real run and read back (and where a cell
// cannot show it, rendered) by libopenmpt. Without the keyword the same songs
// convert to the bytes they always gave.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
        // A later line replaces an earlier one, whichever kind each is.
        {"title Our own name\ntitle\n", {}, kDefault},
        {"title Our own name\ntitle\n", {{0, "Blupi"}}, "Blupi"},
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

// ---- expression

// Two notes of equal velocity on two channels; channel 2's volume is 50, so its
// note plays at (50/100)^2 of channel 1's, a quarter: volume 16 against 64. A
// long note on channel 3 swells from controller 11 at 40 to 127 in row 8.
MidiBuilder volume_song(bool controllers) {
    MidiBuilder m;
    m.format(0).division(96).track();
    if (controllers) m.controller(0, 1, 7, 50).controller(0, 2, 11, 40);
    m.on(0, 0, 60, 100).on(0, 1, 64, 100).on(0, 2, 67, 100);
    m.off(96, 0, 60).off(0, 1, 64);
    if (controllers) m.controller(96, 2, 11, 127);
    m.off(controllers ? 576 : 672, 2, 67).end_of_track(0);
    return m;
}

#ifdef KERVO_HAVE_OPENMPT
// The root mean square of the audio between two times in seconds.
double loudness(const std::vector<int16_t>& audio, double from, double to) {
    const auto begin = static_cast<std::size_t>(from * 44100);
    const auto end = std::min(audio.size(), static_cast<std::size_t>(to * 44100));
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(audio[i]) * audio[i];
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0;
}

// The channel of pattern 0 row `row` that holds a note of sample 1 at the
// player's note `note`, or -1.
int channel_of(const testing::OpenmptModule& module, int row, int note) {
    for (int c = 0; c < module.channels(); ++c)
        if (module.command(0, row, c, kNote) == note && module.command(0, row, c, kInstrument) == 1) return c;
    return -1;
}
#endif

TEST(Expression, ChannelVolumesAndSwellsBecomeVolumeEffects) {
    for (int modfmt : {1, 2}) {
        SCOPED_TRACE(modfmt);
        const Converted plain = convert(volume_song(true), "", modfmt);
        ASSERT_EQ(plain.code, 0) << plain.err;
        EXPECT_EQ(plain.bytes, convert(volume_song(false), "", modfmt).bytes);
        const Converted followed = convert(volume_song(true), "expression\n", modfmt);
        ASSERT_EQ(followed.code, 0) << followed.err;
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(followed.bytes);
        ASSERT_TRUE(module.loaded());
        // C-5 is 61 in the player's numbers; module pitch 60 plays it.
        const int loud = channel_of(module, 0, 61), quiet = channel_of(module, 0, 65), swell = channel_of(module, 0, 68);
        ASSERT_GE(loud, 0);
        ASSERT_GE(quiet, 0);
        ASSERT_GE(swell, 0);
        // The loudest note of the song plays at 64, its sample's own volume: no
        // effect (unless the tempo took its place). Channel 2's note at a quarter.
        EXPECT_NE(module.effect(0, 0, loud).substr(0, 1), "C");
        EXPECT_EQ(module.effect(0, 0, quiet), "C10");
        // The swelling note starts at (40/127)^2 of full and is set to 64 in row 8.
        EXPECT_EQ(module.effect(0, 0, swell), "C06");
        EXPECT_EQ(module.effect(0, 8, swell), "C40");
        // And it is heard: the swell's rows play far louder than the rows before it.
        const auto audio = module.render(2.0);
        EXPECT_GT(loudness(audio, 1.1, 1.4), 4 * loudness(audio, 0.6, 0.9));
#endif
    }
}

// One MIDI channel, three notes and three expression changes: 40 at the
// start, 127 in row 8, 80 in row 24. A (row 0 to 20) and B (row 4 to 20) both
// hear the change in row 8; C (row 12 to 30) starts after it and hears only the
// one in row 24, after A and B have ended.
TEST(Expression, EachNoteHearsTheChangesWhileItSounds) {
    MidiBuilder m;
    m.format(0).division(96).track();
    m.controller(0, 0, 11, 40).on(0, 0, 60, 100).on(96, 0, 64, 100).controller(96, 0, 11, 127);
    m.on(96, 0, 67, 100).off(192, 0, 60).off(0, 0, 64).controller(96, 0, 11, 80).off(144, 0, 67).end_of_track(0);
    for (int modfmt : {1, 2}) {
        SCOPED_TRACE(modfmt);
        const Converted followed = convert(m, "expression\n", modfmt);
        ASSERT_EQ(followed.code, 0) << followed.err;
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(followed.bytes);
        ASSERT_TRUE(module.loaded());
        const int a = channel_of(module, 0, 61), b = channel_of(module, 4, 65), c = channel_of(module, 12, 68);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        ASSERT_GE(c, 0);
        // (40/127)^2 of the loudest, the notes at full expression.
        EXPECT_EQ(module.effect(0, 0, a), "C06");
        EXPECT_EQ(module.effect(0, 4, b), "C06");
        EXPECT_EQ(module.effect(0, 8, a), "C40");
        EXPECT_EQ(module.effect(0, 8, b), "C40");
        EXPECT_NE(module.effect(0, 12, c).substr(0, 1), "C");
        // 80: (80/127)^2 of 64 is 25.4. Only C still sounds to hear it.
        EXPECT_EQ(module.effect(0, 24, c), "C19");
        EXPECT_TRUE(is_cut(module, 20, a));
        EXPECT_TRUE(is_cut(module, 20, b));
        EXPECT_EQ(module.effect(0, 24, a), ".00");
        EXPECT_EQ(module.effect(0, 24, b), ".00");
#endif
    }
}

// ---- delay

// Notes off the rows, at 24 ticks a row (speed 6, 4 ticks a tracker tick at the
// default tempo): a note 8 ticks late in row 2 (tick 56), a note 8 ticks before
// row 6 (tick 136), played in row 5 with a delay of 4. Velocity 127: no volume
// effect to compete with.
MidiBuilder off_row_song() {
    MidiBuilder m;
    m.format(0).division(96).track();
    m.on(56, 0, 60, 127).off(24, 0, 60).on(56, 0, 64, 127).off(24, 0, 64).end_of_track(200);
    return m;
}

#ifdef KERVO_HAVE_OPENMPT
// The time in seconds at which the audio first rises above silence after `from`.
double onset(const std::vector<int16_t>& audio, double from) {
    for (auto i = static_cast<std::size_t>(from * 44100); i < audio.size(); ++i)
        if (std::abs(static_cast<int>(audio[i])) > 500) return static_cast<double>(i) / 44100;
    return -1;
}
#endif

TEST(Delay, NotesBetweenRowsStartOnTime) {
    [[maybe_unused]] constexpr double kTickSeconds = 2.5 / 120;   // one tracker tick at BPM 120
    [[maybe_unused]] constexpr double kMidiTick = 0.5 / 96;       // one MIDI tick at 120 quarter notes a minute
    for (int modfmt : {1, 2}) {
        SCOPED_TRACE(modfmt);
        const Converted plain = convert(off_row_song(), "", modfmt);
        const Converted delayed = convert(off_row_song(), "delay\n", modfmt);
        ASSERT_EQ(delayed.code, 0) << delayed.err;
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(delayed.bytes);
        ASSERT_TRUE(module.loaded());
        EXPECT_EQ(module.effect(0, 2, channel_of(module, 2, 61)), "ED2");
        if (modfmt == 2) {
            // libopenmpt plays an MTM file's note delays as none (libxmp plays
            // them): the early note keeps its own row there.
            EXPECT_EQ(module.effect(0, 6, channel_of(module, 6, 65)), ".00");
            continue;
        }
        EXPECT_EQ(channel_of(module, 6, 65), -1);
        EXPECT_EQ(module.effect(0, 5, channel_of(module, 5, 65)), "ED4");
        // Rendered, each note starts within a tracker tick of its MIDI time,
        // where without delays it starts with its row.
        testing::OpenmptModule without(plain.bytes);
        const auto audio = module.render(1.0);
        const auto rows = without.render(1.0);
        EXPECT_NEAR(onset(audio, 0), 56 * kMidiTick, kTickSeconds);
        EXPECT_NEAR(onset(rows, 0), 2 * 0.125, 0.005);
        EXPECT_NEAR(onset(audio, 0.5), 136 * kMidiTick, kTickSeconds);
        EXPECT_NEAR(onset(rows, 0.5), 6 * 0.125, 0.005);
#endif
    }
}

// A note that needs both a delay and a volume effect keeps the one whose loss
// would be heard more: 10 ms of start error weigh as 1 dB of loudness.
TEST(Delay, TheEffectThatMattersMoreWinsTheCell) {
    struct Case {
        int velocity;
        int tick;             // of the note-on; the nearest row is 2 (tick 48)
        const char* effect;   // of the note's cell
        int row;
    };
    const Case cases[] = {
        {127, 56, "ED2", 2},  // no volume effect: the delay
        {60, 56, "ED2", 2},   // 42 ms late against 0.6 dB: the delay
        {20, 56, "C14", 2},   // 42 ms late against 10 dB: the volume, in the nearest row
        {20, 40, "C14", 2},   // the same before the row: it stays in it
        {60, 40, "ED4", 1},   // and with a volume near full it moves back a row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.velocity) + " at " + std::to_string(c.tick));
        MidiBuilder m;
        m.format(0).division(96).track().on(static_cast<uint32_t>(c.tick), 0, 60, c.velocity).off(24, 0, 60)
            .end_of_track(200);
        const Converted delayed = convert(m, "maxchan 2\ndelay\n");
        ASSERT_EQ(delayed.code, 0) << delayed.err;
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(delayed.bytes);
        const int channel = channel_of(module, c.row, 61);
        ASSERT_GE(channel, 0);
        EXPECT_EQ(module.effect(0, c.row, channel), c.effect);
#endif
    }
}

// The tempo needs an effect column in row 0, and the one cell of a one-channel
// module holds a delay: the tempo takes it, and the note starts with its row.
TEST(Delay, ATempoChangeTakesTheCellOfADelay) {
    MidiBuilder m;
    m.format(0).division(96).track().on(8, 0, 60, 127).off(24, 0, 60).on(32, 0, 62, 127).off(24, 0, 62)
        .end_of_track(200);
    const Converted delayed = convert(m, "maxchan 1\ndelay\n");
    ASSERT_EQ(delayed.code, 0) << delayed.err;
#ifdef KERVO_HAVE_OPENMPT
    testing::OpenmptModule module(delayed.bytes);
    ASSERT_TRUE(module.loaded());
    EXPECT_EQ(module.command(0, 0, 0, kNote), 61);
    EXPECT_EQ(module.effect(0, 0, 0), "F78");
    EXPECT_EQ(module.effect(0, 2, 0), "ED4");  // the next one, 8 ticks before row 3, keeps its delay
#endif
}

// A tempo change in row 1 takes the speed from 6 to 1 (1200 rows a minute),
// where no note delay fits. The note 8 ticks before row 2 then stays in row 2,
// 8 MIDI ticks late, rather than moving to row 1 without its delay, 16 early.
TEST(Delay, ADelayFitsTheSpeedItsRowSets) {
    MidiBuilder m;
    m.format(0).division(96).track().tempo(24, 200000).on(16, 0, 60, 127).off(24, 0, 60).end_of_track(200);
    const Converted delayed = convert(m, "delay\n");
    ASSERT_EQ(delayed.code, 0) << delayed.err;
#ifdef KERVO_HAVE_OPENMPT
    testing::OpenmptModule module(delayed.bytes);
    ASSERT_TRUE(module.loaded());
    EXPECT_EQ(channel_of(module, 1, 61), -1);
    const int channel = channel_of(module, 2, 61);
    ASSERT_GE(channel, 0);
    EXPECT_EQ(module.effect(0, 2, channel), ".00");
#endif
}

// ---- smartchan

// Four channels: a bass note and a four-note chord held for a bar, and a
// melody of eighth notes above them.
MidiBuilder crowded_song() {
    MidiBuilder m;
    m.format(0).division(96).track();
    m.on(0, 1, 36, 100);
    for (int key : {60, 64, 67, 71}) m.on(0, 2, key, 90);
    const int melody[] = {76, 79, 77, 81, 79, 76, 74, 72};
    for (int i = 0; i < 8; ++i) m.on(0, 0, melody[i], 110).off(48, 0, melody[i]);
    m.off(0, 1, 36);
    for (int key : {60, 64, 67, 71}) m.off(0, 2, key);
    m.end_of_track(0);
    return m;
}

TEST(Smartchan, TheBassAndEveryMelodyNoteSurvive) {
    for (int modfmt : {1, 2}) {
        SCOPED_TRACE(modfmt);
        const std::string lines = "maxchan 4\n";
        const Converted plain = convert(crowded_song(), lines, modfmt);
        const Converted smart = convert(crowded_song(), lines + "smartchan\n", modfmt);
        ASSERT_EQ(smart.code, 0) << smart.err;
#ifdef KERVO_HAVE_OPENMPT
        // Module pitch = MIDI key with the kit's C2 sample; the player counts from 1.
        const auto melody_notes = [](const testing::OpenmptModule& module) {
            int heard = 0;
            const int melody[] = {76, 79, 77, 81, 79, 76, 74, 72};
            for (int i = 0; i < 8; ++i) heard += channel_of(module, 2 * i, std::min(melody[i], 83) + 1) >= 0;
            return heard;
        };
        testing::OpenmptModule before(plain.bytes);
        testing::OpenmptModule module(smart.bytes);
        ASSERT_TRUE(module.loaded());
        // The plain policy keeps the tune but gives the bass's channel to the chord.
        EXPECT_EQ(melody_notes(before), 8);
        EXPECT_EQ(channel_of(before, 0, 49), -1);
        EXPECT_EQ(melody_notes(module), 8);
        // The bass (clamped to the lowest module pitch, 48) sounds from row 0
        // to its end in row 16 on one channel.
        const int bass = channel_of(module, 0, 49);
        ASSERT_GE(bass, 0);
        for (int row = 1; row < 16; ++row) EXPECT_EQ(module.command(0, row, bass, kInstrument), 0) << row;
        EXPECT_TRUE(is_cut(module, 16, bass));
#endif
    }
}

}  // namespace
}  // namespace kervo
