// Where a module places its notes between left and right, and at what pitch
// it plays them when the song bends them: small songs converted by the real
// run and heard in stereo through libopenmpt.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "end_to_end/players.h"
#include "end_to_end/stereo.h"
#include "support/midi_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::module_extension;
using testing::MidiBuilder;
using testing::StereoAudio;
using testing::TempDir;

// One looped sine of 32 bytes, played by every program: at module pitch 60
// (MIDI note 60 with the C2 below) a tone of the sample's rate / 32.
const std::string kKit =
    "def tone.raw\n"
    "d36 tone.raw C2\n"
    "sample tone.raw C2 0 128\n";


struct Converted {
    int code = 0;
    std::string err;
    std::vector<uint8_t> bytes;
};

Converted convert(const MidiBuilder& song, const std::string& lines, int modfmt) {
    // Every note of these songs fits the sample's octaves.
    TempDir dir;
    dir.write("tone.raw", testing::sine_bytes(256, 32));
    dir.write("kervo.cfg", kKit + lines + "modfmt " + std::to_string(modfmt) + "\n");
    song.write(dir.file("song.mid"));
    const auto result = testing::run_in(dir.path(), {"kervo", "-q", "song", "out"});
    Converted converted{result.code, result.err, {}};
    if (result.code == 0)
        converted.bytes = testing::read_file(dir.file(std::string("out.") + module_extension(modfmt)));
    return converted;
}

// Rows of 24 ticks at the default tempo: a sixteenth note of 125 ms.
constexpr double kRowSeconds = 0.125;

// Two notes one after the other, each on a MIDI channel of its own: the
// first takes module channel 1, the second module channel 2. MIDI channel 1
// is panned hard right and MIDI channel 2 hard left, the other way round from
// the formats' own layout of those module channels.
MidiBuilder panned_song() {
    MidiBuilder m;
    m.format(0).division(96).track();
    m.controller(0, 0, 10, 127).controller(0, 1, 10, 0);
    m.on(0, 0, 60, 100).off(96, 0, 60);
    m.on(96, 1, 60, 100).off(96, 1, 60);
    m.end_of_track(96);
    return m;
}

// A note held while the wheel stands at +2 semitones (its default range),
// then, after a rest, the same note with the wheel back at centre.
MidiBuilder bent_song() {
    MidiBuilder m;
    m.format(0).division(96).track();
    m.pitch_wheel(0, 0, 16383).on(0, 0, 60, 100).off(192, 0, 60);
    m.pitch_wheel(96, 0, 8192).on(0, 0, 60, 100).off(192, 0, 60);
    m.end_of_track(96);
    return m;
}

// One long note; over rows 4 to 8 the wheel moves in steps from centre to
// +2 semitones and stays there.
MidiBuilder sliding_song() {
    MidiBuilder m;
    m.format(0).division(96).track();
    m.on(0, 0, 60, 100);
    m.pitch_wheel(96, 0, 8192);
    for (int step = 1; step <= 8; ++step) m.pitch_wheel(12, 0, 8192 + step * 1024 - (step == 8 ? 1 : 0));
    m.off(96 + 192, 0, 60);
    m.end_of_track(96);
    return m;
}

TEST(PanAndBend, WithoutTheKeywordsChannelsKeepTheFormatsLayoutAndNotesTheirPitch) {
    for (int modfmt : {1, 2}) {
        SCOPED_TRACE(module_extension(modfmt));
        const Converted panned = convert(panned_song(), "", modfmt);
        ASSERT_EQ(panned.code, 0) << panned.err;
        const Converted bent = convert(bent_song(), "", modfmt);
        ASSERT_EQ(bent.code, 0) << bent.err;
        const StereoAudio pan_audio = testing::render_stereo(panned.bytes, 2.0);
        const StereoAudio bend_audio = testing::render_stereo(bent.bytes, 3.0);
        if (pan_audio.empty() || bend_audio.empty()) GTEST_SKIP() << "needs libopenmpt";
        // Module channel 1 is on the left in both formats, channel 2 on the right.
        EXPECT_LT(pan_audio.balance(0.5 * kRowSeconds, 3.5 * kRowSeconds), -0.3);
        EXPECT_GT(pan_audio.balance(8.5 * kRowSeconds, 11.5 * kRowSeconds), 0.3);
        // Both notes play at one pitch, the wheel heard nowhere.
        const double first = bend_audio.frequency(1 * kRowSeconds, 7 * kRowSeconds);
        const double second = bend_audio.frequency(13 * kRowSeconds, 19 * kRowSeconds);
        EXPECT_LT(std::fabs(testing::cents(first, second)), 3.0) << first << " Hz against " << second << " Hz";
    }
}

TEST(PanAndBend, ChannelsSoundWhereTheSongPansThem) {
    for (int modfmt : {1, 2, 3}) {
        SCOPED_TRACE(module_extension(modfmt));
        const Converted panned = convert(panned_song(), "pan\n", modfmt);
        ASSERT_EQ(panned.code, 0) << panned.err;
        const StereoAudio audio = testing::render_stereo(panned.bytes, 2.0);
        if (audio.empty()) GTEST_SKIP() << "needs libopenmpt";
        EXPECT_GT(audio.balance(0.5 * kRowSeconds, 3.5 * kRowSeconds), 0.9);
        EXPECT_LT(audio.balance(8.5 * kRowSeconds, 11.5 * kRowSeconds), -0.9);
    }
}

TEST(PanAndBend, NotesSoundWhereTheWheelBendsThem) {
    for (int modfmt : {1, 2, 3}) {
        SCOPED_TRACE(module_extension(modfmt));
        const Converted bent = convert(bent_song(), "bend\n", modfmt);
        ASSERT_EQ(bent.code, 0) << bent.err;
        const Converted sliding = convert(sliding_song(), "bend\n", modfmt);
        ASSERT_EQ(sliding.code, 0) << sliding.err;
        const StereoAudio held = testing::render_stereo(bent.bytes, 3.0);
        const StereoAudio slid = testing::render_stereo(sliding.bytes, 3.0);
        if (held.empty() || slid.empty()) GTEST_SKIP() << "needs libopenmpt";
        // Under the wheel at +2 semitones the note sounds two semitones above
        // the same note unbent (the top of the wheel is 8191/8192 of its range).
        const double up = held.frequency(1 * kRowSeconds, 7 * kRowSeconds);
        const double plain = held.frequency(13 * kRowSeconds, 19 * kRowSeconds);
        EXPECT_NEAR(testing::cents(up, plain), 200.0, 10.0) << up << " Hz against " << plain << " Hz";
        // A wheel moved while the note sounds slides it there.
        const double before = slid.frequency(0.5 * kRowSeconds, 3.5 * kRowSeconds);
        const double after = slid.frequency(10 * kRowSeconds, 15 * kRowSeconds);
        EXPECT_NEAR(testing::cents(after, before), 200.0, 10.0) << after << " Hz against " << before << " Hz";
    }
}

// 125 quarter notes a minute: rows of a sixteenth at a tracker's own speed 6
// and BPM 125, so that no tempo effect takes the first row's column.
constexpr uint32_t kPlainTempo = 480000;

#ifdef KERVO_HAVE_OPENMPT
// The effect of a cell as libopenmpt reads it, the same numbers for every
// format: "E8F" for the extended command 19, "8FF" for 9 (XM's 8xx), "C20"
// for 13, "1xx" and "2xx" for 2 and 3, "." for none.
std::string effect_of(const testing::OpenmptModule& module, int row) {
    const int command = module.command(0, row, 0, OPENMPT_MODULE_COMMAND_EFFECT);
    const int parameter = module.command(0, row, 0, OPENMPT_MODULE_COMMAND_PARAMETER);
    char text[8];
    switch (command) {
    case 0: return ".";
    case 2: std::snprintf(text, sizeof text, "1%02X", parameter); break;
    case 3: std::snprintf(text, sizeof text, "2%02X", parameter); break;
    case 9: std::snprintf(text, sizeof text, "8%02X", parameter); break;
    case 13: std::snprintf(text, sizeof text, "C%02X", parameter); break;
    case 19: std::snprintf(text, sizeof text, "E%02X", parameter); break;
    default: std::snprintf(text, sizeof text, "?%d", command); break;
    }
    return text;
}

// The volume column's pan of a cell (XM), 0..64 as libopenmpt counts Cx, or -1.
int column_pan(const testing::OpenmptModule& module, int row) {
    if (module.command(0, row, 0, OPENMPT_MODULE_COMMAND_VOLUMEEFFECT) != 2) return -1;
    return module.command(0, row, 0, OPENMPT_MODULE_COMMAND_VOLUME);
}

int note_of(const testing::OpenmptModule& module, int row) {
    return module.command(0, row, 0, OPENMPT_MODULE_COMMAND_NOTE);
}
#endif

// On one module channel: MIDI channel 1 (hard left) plays row 0, MIDI channel
// 2 (hard right) rows 4 and 8; in row 10 channel 2 moves to the centre under
// its sounding note.
[[maybe_unused]] MidiBuilder one_channel_pans() {
    MidiBuilder m;
    m.format(0).division(96).track().tempo(0, kPlainTempo);
    m.controller(0, 0, 10, 0).controller(0, 1, 10, 127);
    m.on(0, 0, 60, 100).off(48, 0, 60);
    m.on(48, 1, 60, 100).off(48, 1, 60);
    m.on(48, 1, 62, 100).controller(48, 1, 10, 64).off(48, 1, 62);
    m.end_of_track(96);
    return m;
}

TEST(PanAndBend, APanEffectWhereTheChannelMustMove) {
#ifdef KERVO_HAVE_OPENMPT
    for (int modfmt : {1, 2, 3}) {
        SCOPED_TRACE(module_extension(modfmt));
        const Converted converted = convert(one_channel_pans(), "maxchan 1\npan\n", modfmt);
        ASSERT_EQ(converted.code, 0) << converted.err;
        testing::OpenmptModule module(converted.bytes);
        ASSERT_TRUE(module.loaded());
        if (modfmt == 3) {
            // Most notes stand right: the instrument starts them there, and
            // the others take the volume column's C0, then C8 for the centre.
            EXPECT_EQ(column_pan(module, 0), 0);
            EXPECT_EQ(column_pan(module, 4), -1);
            EXPECT_EQ(column_pan(module, 8), -1);
            EXPECT_EQ(column_pan(module, 10), 32);
            for (int row : {0, 4, 8, 10}) EXPECT_EQ(effect_of(module, row), ".") << row;
            continue;
        }
        // MOD: the channel's first pan is an effect; MTM: its header has it
        // (the first channel's byte at offset 34, 0 for the left).
        EXPECT_EQ(effect_of(module, 0), modfmt == 1 ? "E80" : ".");
        if (modfmt == 2) {
            EXPECT_EQ(converted.bytes.at(34), 0);
        }
        EXPECT_EQ(effect_of(module, 4), "E8F");
        EXPECT_EQ(effect_of(module, 8), ".");  // the channel stands right already
        EXPECT_EQ(effect_of(module, 10), "E88");
    }
#else
    GTEST_SKIP() << "needs libopenmpt";
#endif
}

// Notes of MIDI note 60, one every four rows: under a wheel at +1 semitone
// (row 0), at +25 cents (row 4), a drum note under the drum channel's wheel
// at its top (row 8), +3 semitones once the range is 12 (row 12), and after
// Reset All Controllers (row 16).
[[maybe_unused]] MidiBuilder bent_notes() {
    MidiBuilder m;
    m.format(0).division(96).track().tempo(0, kPlainTempo);
    m.pitch_wheel(0, 0, 8192 + 4096).on(0, 0, 60, 100).off(48, 0, 60);
    m.pitch_wheel(48, 0, 8192 + 1024).on(0, 0, 60, 100).off(48, 0, 60);
    m.pitch_wheel(48, 9, 16383).on(0, 9, 36, 100).off(48, 9, 36);
    m.bend_range(48, 0, 12).pitch_wheel(0, 0, 8192 + 2048).on(0, 0, 60, 100).off(48, 0, 60);
    m.controller(48, 0, 121, 0).on(0, 0, 60, 100).off(48, 0, 60);
    m.end_of_track(96);
    return m;
}

TEST(PanAndBend, TheWheelInTheNotesAndTheirFinetune) {
#ifdef KERVO_HAVE_OPENMPT
    for (int modfmt : {1, 2, 3}) {
        SCOPED_TRACE(module_extension(modfmt));
        const Converted bent = convert(bent_notes(), "maxchan 1\nbend\n", modfmt);
        const Converted plain = convert(bent_notes(), "maxchan 1\n", modfmt);
        ASSERT_EQ(bent.code, 0) << bent.err;
        testing::OpenmptModule module(bent.bytes);
        testing::OpenmptModule unbent(plain.bytes);
        ASSERT_TRUE(module.loaded() && unbent.loaded());
        const int c = note_of(unbent, 0);  // MIDI note 60, as libopenmpt numbers it
        EXPECT_EQ(note_of(module, 0), c + 1);
        EXPECT_EQ(effect_of(module, 0), ".");
        // 25 cents: 2 eighths of a semitone in MOD, a fine slide of 6 periods
        // in MTM, of 4/16 semitone in XM.
        EXPECT_EQ(note_of(module, 4), c);
        EXPECT_EQ(effect_of(module, 4), modfmt == 1 ? "E52" : modfmt == 2 ? "E16" : "E14");
        // Drums ignore the wheel.
        EXPECT_EQ(note_of(module, 8), note_of(unbent, 8));
        EXPECT_EQ(effect_of(module, 8), ".");
        EXPECT_EQ(note_of(module, 12), c + 3);
        EXPECT_EQ(note_of(module, 16), c);
        EXPECT_EQ(effect_of(module, 16), ".");
    }
#else
    GTEST_SKIP() << "needs libopenmpt";
#endif
}

// A quiet note (volume 32, a C20 of its own) on a channel that must move
// right; then a note of the left channel 6 ticks before row 4, which `delay`
// puts in row 3 with a note delay.
[[maybe_unused]] MidiBuilder contested() {
    MidiBuilder m;
    m.format(0).division(96).track().tempo(0, kPlainTempo);
    m.controller(0, 0, 10, 127).controller(0, 1, 10, 0);
    m.on(0, 0, 60, 32).off(48, 0, 60);
    m.on(42, 1, 60, 100).off(54, 1, 60);
    m.end_of_track(96);
    return m;
}

TEST(PanAndBend, WhatTheOneEffectColumnHolds) {
#ifdef KERVO_HAVE_OPENMPT
    const Converted converted = convert(contested(), "maxchan 1\npan\ndelay\n", 1);
    ASSERT_EQ(converted.code, 0) << converted.err;
    testing::OpenmptModule module(converted.bytes);
    ASSERT_TRUE(module.loaded());
    // The swing to the right weighs more than 6 dB: the volume waits a row.
    EXPECT_EQ(effect_of(module, 0), "E8F");
    EXPECT_EQ(effect_of(module, 1), "C20");
    // A delay that brings a note a row early never gives way; its pan follows.
    EXPECT_EQ(note_of(module, 3), note_of(module, 0));
    EXPECT_EQ(effect_of(module, 3).substr(0, 2), "ED");
    EXPECT_EQ(effect_of(module, 4), "E80");
#else
    GTEST_SKIP() << "needs libopenmpt";
#endif
}

}  // namespace
}  // namespace kervo
