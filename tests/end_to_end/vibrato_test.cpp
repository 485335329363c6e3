// The modulation wheel as a vibrato: small songs converted by the real run
// with `vibrato`, heard through libopenmpt (and libxmp and libmikmod where
// they are installed), and the cells where the vibrato meets the other
// claims on the one effect column.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
using testing::TempDir;

// One looped sine of 32 bytes, played by every program: at module pitch 60
// (MIDI note 60 with the C2 below) a tone of about 259 Hz.
const std::string kKit =
    "def tone.raw\n"
    "d36 tone.raw C2\n"
    "sample tone.raw C2 0 128\n";


struct Converted {
    int code = 0;
    std::string err;
    std::string path;  // of the module, kept while `dir` lives
    std::vector<uint8_t> bytes;
};

Converted convert(TempDir& dir, const MidiBuilder& song, const std::string& lines, int modfmt) {
    dir.write("tone.raw", testing::sine_bytes(256, 32));
    dir.write("kervo.cfg", kKit + lines + "modfmt " + std::to_string(modfmt) + "\n");
    song.write(dir.file("song.mid"));
    const auto result = testing::run_in(dir.path(), {"kervo", "-q", "song", "out"});
    Converted converted{result.code, result.err, dir.file(std::string("out.") + module_extension(modfmt)), {}};
    if (result.code == 0) converted.bytes = testing::read_file(converted.path);
    return converted;
}

// 125 quarter notes a minute: rows of a sixteenth at a tracker's own speed 6
// and BPM 125, so that no tempo effect takes the first row's column.
constexpr uint32_t kPlainTempo = 480000;

// A note of MIDI note 60 held for two bars, its channel's modulation wheel at
// `wheel` from the start; with `reset`, Reset All Controllers just before it.
MidiBuilder held_note(int wheel, bool reset = false) {
    MidiBuilder m;
    m.format(0).division(96).track().tempo(0, kPlainTempo);
    m.controller(0, 0, 1, wheel);
    if (reset) m.controller(0, 0, 121, 0);
    m.on(0, 0, 60, 127).off(96 * 8, 0, 60);
    m.end_of_track(96);
    return m;
}

// The vibrato heard in a stretch of a rendered tone: how far it swings each
// way in cents and how often a second, and the tone's median frequency (0
// for a stretch without a tone).
struct Swing {
    double cents = 0;
    double hertz = 0;
    double tone_hz = 0;
};

// From the length of each cycle of the tone between rising zero crossings:
// each the median of five, so that a single cycle that a player's tick
// disturbs counts for nothing; the swing is half the distance between the
// 2nd and 98th percentiles of the track, the rate the first lag (in steps of
// 2 ms) at which the track repeats itself well.
template <typename T>
Swing measure_swing(const std::vector<T>& audio, double from, double to) {
    constexpr double kRate = 44100;
    const auto first = std::min(audio.size(), static_cast<std::size_t>(from * kRate));
    const auto last = std::min(audio.size(), static_cast<std::size_t>(to * kRate));
    double mean = 0;
    for (std::size_t i = first; i < last; ++i) mean += static_cast<double>(audio[i]);
    mean /= static_cast<double>(std::max<std::size_t>(last - first, 1));
    std::vector<double> times, hertz;
    double previous = -1;
    for (std::size_t i = first + 1; i < last; ++i) {
        const double a = static_cast<double>(audio[i - 1]) - mean, b = static_cast<double>(audio[i]) - mean;
        if (a >= 0 || b < 0) continue;
        const double at = static_cast<double>(i - 1) + a / (a - b);
        if (previous >= 0) {
            times.push_back(at / kRate);
            hertz.push_back(kRate / (at - previous));
        }
        previous = at;
    }
    Swing swing;
    if (hertz.size() < 20) return swing;
    std::vector<double> track;
    for (std::size_t i = 2; i + 2 < hertz.size(); ++i) {
        std::vector<double> five(hertz.begin() + static_cast<std::ptrdiff_t>(i - 2),
                                 hertz.begin() + static_cast<std::ptrdiff_t>(i + 3));
        std::nth_element(five.begin(), five.begin() + 2, five.end());
        track.push_back(five[2]);
    }
    std::vector<double> sorted = track;
    std::sort(sorted.begin(), sorted.end());
    const double low = sorted[sorted.size() * 2 / 100], high = sorted[sorted.size() * 98 / 100];
    swing.cents = 600.0 * std::log2(high / low);
    swing.tone_hz = sorted[sorted.size() / 2];

    // The track every 2 ms, less its mean, and its first well-repeating lag.
    std::vector<double> even;
    std::size_t k = 0;
    for (double t = times[2]; t < times[times.size() - 3]; t += 0.002) {
        while (k + 1 < track.size() && times[k + 3] < t) ++k;
        even.push_back(track[k]);
    }
    double even_mean = 0;
    for (double v : even) even_mean += v;
    even_mean /= static_cast<double>(even.size());
    for (double& v : even) v -= even_mean;
    const auto correlation = [&](std::size_t lag) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = 0; i + lag < even.size(); ++i) {
            xy += even[i] * even[i + lag];
            xx += even[i] * even[i];
            yy += even[i + lag] * even[i + lag];
        }
        return xy / std::sqrt(xx * yy + 1e-12);
    };
    // Lags of 40 ms to 600 ms: rates of 1.7 Hz to 25 Hz.
    for (std::size_t lag = 21; lag < 300 && 2 * lag < even.size(); ++lag) {
        const double c = correlation(lag);
        if (c > 0.3 && c >= correlation(lag - 1) && c >= correlation(lag + 1)) {
            swing.hertz = 1.0 / (0.002 * static_cast<double>(lag));
            break;
        }
    }
    return swing;
}

std::vector<float> mono(const testing::StereoAudio& audio) {
    std::vector<float> mixed(audio.left.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = audio.left[i] + audio.right[i];
    return mixed;
}

// The stretch measured: from the second row of the note to well before its end.
constexpr double kFrom = 0.25, kTo = 1.75;

TEST(Vibrato, TheWheelSwingsANoteAsDeepAsItStandsAtAboutFiveHertz) {
    if (!testing::kHaveOpenmpt) GTEST_SKIP() << "needs libopenmpt";
    struct Case {
        int wheel;
        double cents;  // each way
    };
    // 50 cents each way at 127, in proportion below.
    const Case cases[] = {{127, 50.0}, {64, 25.2}};
    for (int modfmt : {1, 2, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(module_extension(modfmt)) + " wheel " + std::to_string(c.wheel));
            TempDir dir;
            const Converted converted = convert(dir, held_note(c.wheel), "maxchan 1\nvibrato\n", modfmt);
            ASSERT_EQ(converted.code, 0) << converted.err;
            const Swing swing = measure_swing(mono(testing::render_stereo(converted.bytes, 2.0)), kFrom, kTo);
            EXPECT_NEAR(swing.cents, c.cents, 10.0);
            // Speed 8 at BPM 125 and speed 6: 8 / 64 of a cycle on five ticks
            // of a row, 8.33 rows a second, 5.2 Hz.
            EXPECT_NEAR(swing.hertz, 5.2, 0.6);
        }
    }
}

TEST(Vibrato, NoneWithoutTheKeywordTheWheelOrAfterReset) {
    if (!testing::kHaveOpenmpt) GTEST_SKIP() << "needs libopenmpt";
    struct Case {
        const char* what;
        const char* lines;
        MidiBuilder song;
    };
    MidiBuilder drum;
    drum.format(0).division(96).track().tempo(0, kPlainTempo).controller(0, 9, 1, 127);
    drum.on(0, 9, 36, 127).off(96 * 8, 9, 36).end_of_track(96);
    const Case cases[] = {
        {"without the keyword", "maxchan 1\n", held_note(127)},
        {"a drum note", "maxchan 1\nvibrato\n", drum},
        {"the wheel at 0", "maxchan 1\nvibrato\n", held_note(0)},
        {"Reset All Controllers", "maxchan 1\nvibrato\n", held_note(127, true)},
    };
    for (int modfmt : {1, 2, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(module_extension(modfmt)) + " " + c.what);
            TempDir dir;
            const Converted converted = convert(dir, c.song, c.lines, modfmt);
            ASSERT_EQ(converted.code, 0) << converted.err;
            const Swing swing = measure_swing(mono(testing::render_stereo(converted.bytes, 2.0)), kFrom, kTo);
            EXPECT_GT(swing.tone_hz, 100.0);  // the note sounds
            EXPECT_LT(swing.cents, 3.0);
        }
    }
}

// libxmp and libmikmod play the vibrato of MOD and XM as libopenmpt does; of
// MTM twice as deep, as they read its 4xy as ProTracker's.
TEST(Vibrato, ThePlayersLoadAndSwingTheModules) {
    for (int modfmt : {1, 2, 3}) {
        SCOPED_TRACE(module_extension(modfmt));
        TempDir dir;
        // Four channels: libxmp and libmikmod refuse a MOD of one.
        const Converted converted = convert(dir, held_note(127), "maxchan 4\nvibrato\n", modfmt);
        ASSERT_EQ(converted.code, 0) << converted.err;
        const double expected = modfmt == 2 ? 100.0 : 50.0;
        if (testing::kHaveOpenmpt) {
            testing::OpenmptModule module(converted.bytes);
            EXPECT_TRUE(module.loaded());
        }
        if (testing::have_xmp()) {
            EXPECT_TRUE(testing::ask_xmp(converted.path).loaded);
            const Swing swing = measure_swing(testing::render_with_xmp(converted.path, 2.0), kFrom, kTo);
            EXPECT_NEAR(swing.cents, expected, 12.0) << "xmp";
            EXPECT_NEAR(swing.hertz, 5.2, 0.6) << "xmp";
        }
#ifdef KERVO_HAVE_MIKMOD
        testing::MikmodModule mikmod(converted.bytes);
        ASSERT_TRUE(mikmod.loaded());
        const Swing swing = measure_swing(mikmod.render(2.0), kFrom, kTo);
        EXPECT_NEAR(swing.cents, expected, 12.0) << "libmikmod";
        EXPECT_NEAR(swing.hertz, 5.2, 0.6) << "libmikmod";
#endif
    }
}

// The effect word (command << 8 | parameter) of row `row` of a one-channel
// MOD's first pattern.
uint16_t mod_effect(const std::vector<uint8_t>& bytes, int row) {
    constexpr std::size_t kPatterns = 1084;  // after the header, order list and tag
    const std::size_t at = kPatterns + static_cast<std::size_t>(row) * 4;
    return static_cast<uint16_t>((bytes.at(at + 2) & 0x0F) << 8 | bytes.at(at + 3));
}

TEST(Vibrato, WhereItGivesWayAndWhereItWins) {
    // At the wheel's top a MOD note of MIDI note 60 (period 428) asks for 486
    // in every row: 8 / 64 of a cycle a tick, depth 6, 48 cents each way.
    constexpr uint16_t kVibrato = 0x486;
    struct Case {
        const char* what;
        const char* lines;
        MidiBuilder song;
        std::vector<uint16_t> rows;  // the effects of rows 0, 1, ...
    };
    const auto song = [] {
        MidiBuilder m;
        m.format(0).division(96).track().tempo(0, kPlainTempo).controller(0, 0, 1, 127);
        return m;
    };
    const Case cases[] = {
        // Every row of a note of four rows, and the cut that ends it.
        {"alone", "", song().on(0, 0, 60, 127).off(96, 0, 60).end_of_track(96),
         {kVibrato, kVibrato, kVibrato, kVibrato, 0xC00}},
        // A volume 6 dB below the sample's would wait through each of the
        // note's rows: the vibrato gives way in the first.
        {"a note's volume", "", song().on(0, 0, 60, 32).off(96, 0, 60).end_of_track(96),
         {0xC20, kVibrato, kVibrato, kVibrato, 0xC00}},
        // A volume 0.6 dB off in a note of one row: 6 ms against 48.
        {"a slight volume, one row", "", song().on(0, 0, 60, 60).off(24, 0, 60).end_of_track(96),
         {kVibrato, 0xC00}},
        // A note 2 ticks late starts 5 ms late without its delay: the
        // vibrato wins; 12 ticks late, 60 ms: the delay wins.
        {"a short delay", "delay\n", song().on(2, 0, 60, 127).off(94, 0, 60).end_of_track(96),
         {kVibrato, kVibrato, kVibrato, kVibrato, 0xC00}},
        {"a long delay", "delay\n", song().on(12, 0, 60, 127).off(84, 0, 60).end_of_track(96),
         {0xED3, kVibrato, kVibrato, kVibrato, 0xC00}},
        // A tempo change never gives way: 150 quarters a minute, BPM 150,
        // where the vibrato's speed is 7.
        {"a tempo change", "", song().on(0, 0, 60, 127).tempo(48, 400000).off(48, 0, 60).end_of_track(96),
         {kVibrato, kVibrato, 0xF96, 0x476, 0xC00}},
        // A pan to the right waits through the note's rows: it takes its
        // row, and the vibrato the rows after.
        {"a pan", "pan\n", song().on(0, 0, 60, 127).controller(48, 0, 10, 127).off(48, 0, 60).end_of_track(96),
         {0xE88, kVibrato, 0xE8F, kVibrato, 0xC00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Converted converted = convert(dir, c.song, std::string("maxchan 1\nvibrato\n") + c.lines, 1);
        ASSERT_EQ(converted.code, 0) << converted.err;
        for (std::size_t row = 0; row < c.rows.size(); ++row)
            EXPECT_EQ(mod_effect(converted.bytes, static_cast<int>(row)), c.rows[row])
                << "row " << row << ": " << std::hex << mod_effect(converted.bytes, static_cast<int>(row));
    }
}

#ifdef KERVO_HAVE_OPENMPT
// XM: the first row sets the vibrato's speed with 484 (depth 4, 50 cents in
// the linear table); the volume column's B4 then plays it at that speed, and
// the effect column stays free.
TEST(Vibrato, XmPlaysItInTheVolumeColumnOnceTheSpeedIsSet) {
    TempDir dir;
    MidiBuilder m;
    m.format(0).division(96).track().tempo(0, kPlainTempo).controller(0, 0, 1, 127);
    m.on(0, 0, 60, 127).off(96, 0, 60).end_of_track(96);
    const Converted converted = convert(dir, m, "maxchan 1\nvibrato\n", 3);
    ASSERT_EQ(converted.code, 0) << converted.err;
    testing::OpenmptModule module(converted.bytes);
    ASSERT_TRUE(module.loaded());
    const auto command = [&](int row, int what) { return module.command(0, row, 0, what); };
    constexpr int kVibratoCommand = 5, kVibratoDepthColumn = 8;  // as libopenmpt numbers them
    EXPECT_EQ(command(0, OPENMPT_MODULE_COMMAND_EFFECT), kVibratoCommand);
    EXPECT_EQ(command(0, OPENMPT_MODULE_COMMAND_PARAMETER), 0x84);
    for (int row = 1; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(command(row, OPENMPT_MODULE_COMMAND_EFFECT), 0);
        EXPECT_EQ(command(row, OPENMPT_MODULE_COMMAND_VOLUMEEFFECT), kVibratoDepthColumn);
        EXPECT_EQ(command(row, OPENMPT_MODULE_COMMAND_VOLUME), 4);
    }
}
#endif

}  // namespace
}  // namespace kervo
