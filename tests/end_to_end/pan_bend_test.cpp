// Where a module places its notes between left and right, and at what pitch
// it plays them when the song bends them: small songs converted by the real
// run and heard in stereo through libopenmpt.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "end_to_end/stereo.h"
#include "support/midi_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::MidiBuilder;
using testing::StereoAudio;
using testing::TempDir;

// One looped sine of 32 bytes, played by every program: at module pitch 60
// (MIDI note 60 with the C2 below) a tone of the sample's rate / 32.
const std::string kKit =
    "def tone.raw\n"
    "sample tone.raw C2 0 128\n";

const char* extension(int modfmt) { return modfmt == 3 ? "xm" : modfmt == 2 ? "mtm" : "mod"; }

struct Converted {
    int code = 0;
    std::string err;
    std::vector<uint8_t> bytes;
};

Converted convert(const MidiBuilder& song, const std::string& lines, int modfmt) {
    TempDir dir;
    dir.write("tone.raw", testing::sine_bytes(256, 32));
    dir.write("kervo.cfg", kKit + lines + "modfmt " + std::to_string(modfmt) + "\n");
    song.write(dir.file("song.mid"));
    const auto result = testing::run_in(dir.path(), {"kervo", "-q", "song", "out"});
    Converted converted{result.code, result.err, {}};
    if (result.code == 0) converted.bytes = testing::read_file(dir.file(std::string("out.") + extension(modfmt)));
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
        SCOPED_TRACE(extension(modfmt));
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
        SCOPED_TRACE(extension(modfmt));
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
        SCOPED_TRACE(extension(modfmt));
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

}  // namespace
}  // namespace kervo
