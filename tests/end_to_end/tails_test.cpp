// MOD and MTM notes of a sample with an envelope line, whose decay and release
// the module writes as volume effects: rendered by libopenmpt they follow the
// line's loudness frame by frame, and libopenmpt, libmikmod and xmp all load
// the modules and let a released note ring on, then fall silent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_io.h"
#include "end_to_end/players.h"
#include "support/midi_builder.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::MidiBuilder;
using testing::TempDir;

constexpr int kRate = 44100;
constexpr std::size_t kFrame = kRate / 20;

// A steady 440 Hz sine (50 frames a cycle at 22000 Hz, 16-bit), looped
// whole, so that only the module's volume changes its loudness.
std::vector<uint8_t> tone_wave() {
    std::vector<uint8_t> frames;
    for (int i = 0; i < 50 * 20; ++i) {
        const double phase = 2.0 * M_PI * (i % 50) / 50.0;
        put_le16(frames, static_cast<uint16_t>(static_cast<int16_t>(std::lround(20000.0 * std::sin(phase)))));
    }
    return testing::WaveBuilder().format(1, 22000, 2, 16).data(frames).bytes();
}

// One note of the tone held `held_ticks` (192 ticks a second, rows of 125
// ms) from `on_tick`, converted with `lines` added to the tone's
// configuration.
struct Converted {
    int code = 0;
    std::string err;
    std::string path;
    std::vector<uint8_t> bytes;
};
Converted convert(const TempDir& dir, uint32_t held_ticks, const std::string& lines, const std::string& extension,
                  uint32_t on_tick = 0) {
    dir.write("tone.wav", tone_wave());
    dir.write("kervo.cfg", "def tone.wav\nsample tone.wav A2 0 500\n" + lines);
    MidiBuilder midi;
    midi.format(0).division(96).track().on(on_tick, 0, 69, 127).off(held_ticks, 0, 69).end_of_track(96 * 16);
    midi.write(dir.file("song.mid"));
    const auto result = testing::run_in(dir.path(), {"kervo", "-q", "song", "out"});
    Converted converted{result.code, result.err, dir.file("out." + extension), {}};
    if (result.code == 0) converted.bytes = testing::read_file(converted.path);
    return converted;
}

// Decibels of each 50 ms frame against full scale; -100 for silence.
std::vector<double> frame_levels(const std::vector<int16_t>& audio) {
    std::vector<double> levels;
    for (std::size_t first = 0; first + kFrame <= audio.size(); first += kFrame) {
        double sum = 0;
        for (std::size_t i = first; i < first + kFrame; ++i) sum += double(audio[i]) * audio[i];
        levels.push_back(std::max(10.0 * std::log10(sum / kFrame / (32768.0 * 32768.0) + 1e-12), -100.0));
    }
    return levels;
}

double rms(const std::vector<int16_t>& audio, std::size_t first, std::size_t count) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = first; i < first + count && i < audio.size(); ++i, ++n) sum += double(audio[i]) * audio[i];
    return n == 0 ? 0.0 : std::sqrt(sum / n);
}

// What an envelope line says of a note held `held_ms`, at `ms`: decibels
// below the note's start. The decay falls evenly in decibels from full
// volume to the sustain level; the release falls 96 dB in its time, from
// where the note stood at its note-off.
struct Line {
    double decay_ms, sustain, release_ms;
    double held_db(double ms) const {
        const double sustain_db = 20.0 * std::log10(sustain / 64.0);
        return decay_ms == 0 ? sustain_db : sustain_db * std::min(ms / decay_ms, 1.0);
    }
    double level_db(double ms, double held_ms) const {
        if (ms <= held_ms) return held_db(ms);
        return held_db(held_ms) - 96.0 * (ms - held_ms) / release_ms;
    }
};

TEST(Tails, ModAndMtmNotesFollowTheirEnvelopeFrameByFrame) {
    if (!testing::kHaveOpenmpt) GTEST_SKIP() << "libopenmpt is missing: install libopenmpt-dev";
    const struct Case {
        const char* format_line;
        const char* extension;
        Line line;
    } cases[] = {
        // A decay to a quarter of the volume (12 dB) in a second, held 1.5 s,
        // then a release of 96 dB a second; a slower release from full volume.
        {"", "mod", {1000, 16, 1000}},
        {"modfmt 2\n", "mtm", {1000, 16, 1000}},
        {"", "mod", {0, 64, 2000}},
        {"modfmt 2\n", "mtm", {0, 64, 2000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " decay " + std::to_string(c.line.decay_ms) + " release " +
                     std::to_string(c.line.release_ms));
        TempDir dir;
        const std::string envelope = "envelope tone.wav 0 0 " + std::to_string(int(c.line.decay_ms)) + " " +
                                     std::to_string(int(c.line.sustain)) + " " +
                                     std::to_string(int(c.line.release_ms)) + "\n";
        const Converted converted = convert(dir, 288, c.format_line + envelope, c.extension);
        ASSERT_EQ(converted.code, 0) << converted.err;
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(converted.bytes);
        ASSERT_TRUE(module.loaded());
        const std::vector<double> levels = frame_levels(module.render(3.0));
        ASSERT_GT(levels.size(), 20u);
        // The note's own level: its second frame, past the player's ramp.
        const double start = levels[1];
        // Down to 30 dB, and apart from it the faint end down to 40 dB (where
        // the bank tests stop), whose volumes 2 and 1 lie 6 dB apart.
        double worst = 0;
        double worst_faint = 0;
        std::size_t compared = 0;
        std::size_t compared_faint = 0;
        for (std::size_t i = 1; i < levels.size(); ++i) {
            const double expected = c.line.level_db((i + 0.5) * 50.0, 1500.0);
            if (expected < -40.0) break;
            const double error = std::fabs(levels[i] - start - expected);
            if (expected >= -30.0) {
                worst = std::max(worst, error);
                ++compared;
            } else {
                worst_faint = std::max(worst_faint, error);
                ++compared_faint;
            }
        }
        EXPECT_GT(compared, 30u);
        EXPECT_GE(compared_faint, 2u);
        // Measured: within 0.6 dB while held; 2.9 (MOD) and 3.6 dB (MTM) in
        // the frame after the note-off of the fast release, whose first row
        // falls through a slide that starts on the row's second tick. The
        // faint end 4.5 to 6.1 dB off, a frame's volume half 2 and half 1; a
        // tail that falls silent before the line is 40 dB down is 60 off.
        EXPECT_LE(worst, 4.0);
        EXPECT_LE(worst_faint, 7.0);
        // Past the release the channel is cut: silence.
        EXPECT_LT(levels.back(), start - 60.0);
#endif
    }
}

// With `delay` a note whose note-on lies half a row into its row starts on
// the row's fourth tick (ED3), and its decay runs from there, not from the
// row's start.
TEST(Tails, ADelayedNoteDecaysFromItsStart) {
    if (!testing::kHaveOpenmpt) GTEST_SKIP() << "libopenmpt is missing: install libopenmpt-dev";
    TempDir dir;
    // 18 dB in 200 ms: half a row (62.5 ms) of it is 5.6 dB.
    const Line line{200, 8, 1000};
    const Converted converted = convert(dir, 288, "delay\nenvelope tone.wav 0 0 200 8 1000\n", "mod", 12);
    ASSERT_EQ(converted.code, 0) << converted.err;
#ifdef KERVO_HAVE_OPENMPT
    testing::OpenmptModule module(converted.bytes);
    ASSERT_TRUE(module.loaded());
    const std::vector<double> levels = frame_levels(module.render(2.0));
    ASSERT_GT(levels.size(), 20u);
    // At 1 s the note holds its sustain level.
    const double sustain = levels[20];
    // The frames of the decay after the note's own row, whose volume is the
    // note's: measured 1.6 and 2.9 dB off, where counting the decay from the
    // row's start put 7.1 dB in the first.
    for (std::size_t i = 3; i <= 6; ++i) {
        const double expected = line.level_db((i + 0.5) * 50.0 - 62.5, 1500.0) - line.held_db(1000.0);
        EXPECT_NEAR(levels[i] - sustain, expected, 4.0) << "frame " << i;
    }
#endif
}

// Each player loads the MOD and the MTM, plays the note, lets it ring on after
// its note-off as its release says, then falls silent.
TEST(Tails, EveryPlayerPlaysAReleasedNotesTail) {
    if (!testing::kHaveOpenmpt || !testing::kHaveMikmod || !testing::have_xmp())
        GTEST_SKIP() << "a player is missing: install libopenmpt-dev, libmikmod-dev and xmp";
    for (const auto& [format_line, extension] :
         {std::pair<const char*, const char*>{"", "mod"}, std::pair<const char*, const char*>{"modfmt 2\n", "mtm"}}) {
        SCOPED_TRACE(extension);
        TempDir dir;
        // Held two rows (250 ms), then 96 dB a second: 9.6 to 19 dB down 100
        // to 200 ms after the note-off, a third to a ninth of the held level;
        // gone well before 750 ms.
        const Converted converted =
            convert(dir, 48, std::string(format_line) + "envelope tone.wav 0 0 0 64 1000\n", extension);
        ASSERT_EQ(converted.code, 0) << converted.err;
        std::vector<std::pair<std::string, std::vector<int16_t>>> renders;
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule openmpt(converted.bytes);
        ASSERT_TRUE(openmpt.loaded()) << "libopenmpt";
        renders.emplace_back("libopenmpt", openmpt.render(1.0));
#endif
#ifdef KERVO_HAVE_MIKMOD
        testing::MikmodModule mikmod(converted.bytes);
        ASSERT_TRUE(mikmod.loaded()) << "libmikmod";
        renders.emplace_back("libmikmod", mikmod.render(1.0));
#endif
        const testing::XmpVerdict verdict = testing::ask_xmp(converted.path);
        EXPECT_TRUE(verdict.loaded) << verdict.output;
        renders.emplace_back("xmp", testing::render_with_xmp(converted.path, 1.0));
        for (const auto& [player, audio] : renders) {
            SCOPED_TRACE(player);
            const double held = rms(audio, kRate / 20, kRate / 10);
            EXPECT_GT(held, 1000.0);
            const double released = rms(audio, kRate * 35 / 100, kRate / 10) / held;
            EXPECT_GT(released, 0.1);
            EXPECT_LT(released, 0.4);
            EXPECT_LT(rms(audio, kRate * 75 / 100, kRate / 4), 1.0);
        }
    }
}

}  // namespace
}  // namespace kervo
