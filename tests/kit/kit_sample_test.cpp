// Kit samples: the resampled 8-bit data, with the declared rate and note, make
// the converter's tuning sound the SoundFont's pitch; loops keep whole words
// and their pitch; nothing exceeds a module sample.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "config/configuration.h"
#include "config/tuning.h"
#include "kit/kit_sample.h"
#include "kit/soundfont.h"
#include "kit/zones.h"
#include "kit_helpers.h"
#include "sf2_builder.h"
#include "support/pitch.h"
#include "support/test_support.h"

namespace {

using namespace kervo;
using namespace kervo::kit;
using kervo::testing::cents;
using kervo::testing::gen;
using kervo::testing::Sf2Builder;
using kervo::testing::TempDir;

// The frequency (Hz) at which the converter plays MIDI note `note` of a kit
// sample whose data repeat every `period` frames: module pitch from the base
// note, the reference rate scaled by pitch and finetune.
double played_frequency(const KitSample& sample, int note, double period) {
    Instrument instrument;
    instrument.rate = sample.rate;
    tune_instrument(instrument, sample.note);
    const int pitch = note - instrument.base_note + 60;
    const double rate = kReferenceRate * std::exp2((pitch - 60) / 12.0 + instrument.finetune / 96.0);
    return rate / period;
}

int16_t base_note_of(const KitSample& sample) {
    Instrument instrument;
    instrument.rate = sample.rate;
    tune_instrument(instrument, sample.note);
    return instrument.base_note;
}

// One sample in a bank of its own, resolved as the preset plays key 60.
struct OneSample {
    TempDir dir;
    std::string path;
    SoundFont font;
    PlayedZone zone;

    OneSample(const std::vector<int16_t>& frames, uint32_t rate, uint8_t root, int8_t correction, uint32_t loop_start,
              uint32_t loop_end, std::vector<kervo::testing::Gen> gens = {}) {
        Sf2Builder b;
        const int s = b.sample("S", frames, rate, root, correction, loop_start, loop_end);
        if (loop_end > 0) gens.push_back(gen(kSampleModes, 1));
        b.preset("P", 0, 0, {{}}, {b.instrument("I", {gens}, {s})});
        path = b.write(dir.file("one.sf2"));
        kervo::testing::CapturedConsole captured;
        font = kervo::testing::read_bank(path, captured.console);
        zone = *ZoneResolver(font).zone_for_key(font.presets[0], 60, 100);
    }
    KitSample make(int base) {
        SampleFile file(path);
        const double source = zone.rate_for_key(font, zone.root_key);
        return make_kit_sample(file, font, zone, source, kReferenceRate * std::exp2((zone.root_key - base) / 12.0),
                               static_cast<int16_t>(zone.root_key));
    }
};

TEST(KitSample, SoundsTheBanksPitchAtEveryBaseNote) {
    // A4 (440 Hz) recorded at 22050 Hz, 5 cents flat and corrected by the
    // sample's pitch correction and the zone's fine tune (3 + 2 cents).
    const double recorded = 440.0 * std::exp2(-5 / 1200.0);
    OneSample one(kervo::testing::sine_frames(22050, 22050 / recorded), 22050, 69, 3, 0, 0, {gen(kFineTune, 2)});
    // Base 33 and 21 want data faster than a 16-bit rate: one and two octaves
    // of it go into the note.
    for (int base : {21, 33, 45, 57, 69, 81, 93}) {
        SCOPED_TRACE(base);
        const KitSample sample = one.make(base);
        // The converter's nearest-candidate choice and range rely on this base.
        EXPECT_EQ(base_note_of(sample), base);
        EXPECT_EQ(sample.loop_length_words, 0);
        ASSERT_GT(sample.data.size(), 2000u);
        EXPECT_EQ(sample.data.size() % 2, 0u);
        // The data's own rate: the declared one and the octaves folded into the note.
        const double frames_per_cycle = sample.rate * std::exp2((69 - sample.note) / 12) / 440.0;
        const auto [period, repeat] =
            kervo::testing::best_period(sample.data, 100, 1000, frames_per_cycle, false, 128.0);
        EXPECT_GT(repeat, 0.95);
        for (int note : {base - 12, base, base + 23}) {
            SCOPED_TRACE(note);
            const double wanted = 440.0 * std::exp2((note - 69) / 12.0);
            EXPECT_LT(std::fabs(cents(played_frequency(sample, note, period), wanted)), 1.5);
        }
    }
}

TEST(KitSample, LoopsInWholeWordsAndKeepTheirPitch) {
    // A loop of an odd number of frames, 3 cycles of a wave of 33.67 frames, at 22050 Hz.
    const double period = 101.0 / 3.0;
    const double frequency = 22050 / period;
    OneSample one(kervo::testing::sine_frames(5000, period), 22050, 60, 0, 1203, 1304);
    for (int base : {36, 48, 60, 72, 84}) {
        SCOPED_TRACE(base);
        const KitSample sample = one.make(base);
        ASSERT_GT(sample.loop_length_words, 0);
        const std::size_t start = sample.loop_start_words * 2u, length = sample.loop_length_words * 2u;
        // Nothing after the loop: a module never plays past it.
        EXPECT_EQ(start + length, sample.data.size());
        // The loop holds whole copies of the bank's loop, so whole cycles: find
        // how many, then how fast the converter plays them.
        const double cycles = std::round(static_cast<double>(length) * 3.0 / (sample.rate / 22050.0 * 101.0));
        ASSERT_GE(cycles, 3.0);
        EXPECT_EQ(static_cast<int>(cycles) % 3, 0);
        EXPECT_LT(std::fabs(cents(played_frequency(sample, 60, static_cast<double>(length) / cycles), frequency)), 1.0);
        // The base note stays within a semitone of the one asked for.
        EXPECT_LE(std::abs(base_note_of(sample) - base), 1);
        // And the data do repeat with that period across the loop's end.
        if (static_cast<double>(length) / cycles > 10) {
            const auto [measured, repeat] = kervo::testing::best_period(
                sample.data, start, length, static_cast<double>(length) / cycles, true, 128.0);
            EXPECT_GT(repeat, 0.95);
            EXPECT_LT(std::fabs(cents(measured, static_cast<double>(length) / cycles)), 3.0);
        }
    }
}

TEST(KitSample, FitsAModuleSample) {
    struct Case {
        const char* what;
        std::size_t frames;
        uint32_t rate, loop_start, loop_end;
        int base;
    };
    const Case cases[] = {
        // Plays once and runs long at the wanted rate: cut and faded out.
        {"long one-shot", 400000, 44100, 0, 0, 40},
        // Its loop ends past what a module holds at the wanted rate: resampled
        // down further, still looped.
        {"late loop", 300000, 44100, 250000, 290000, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double frequency = 220.0;
        OneSample one(kervo::testing::sine_frames(c.frames, c.rate / frequency), c.rate, 57, 0, c.loop_start,
                      c.loop_end);
        const KitSample sample = one.make(c.base);
        EXPECT_EQ(sample.data.size(), c.loop_end > 0 ? sample.data.size() : 131070u);
        EXPECT_LE(sample.data.size(), 131070u);
        EXPECT_EQ(sample.data.size() % 2, 0u);
        if (c.loop_end > 0) {
            ASSERT_GT(sample.loop_length_words, 0);
            EXPECT_EQ(sample.loop_start_words * 2u + sample.loop_length_words * 2u, sample.data.size());
        } else {
            EXPECT_NEAR(sample.data.back(), 128, 1);  // faded out
        }
        const auto [period, repeat] =
            kervo::testing::best_period(sample.data, sample.data.size() - 4000, 2000, sample.rate / frequency, false, 128.0);
        EXPECT_GT(repeat, 0.95);
        EXPECT_LT(std::fabs(cents(played_frequency(sample, 57, period), frequency)), 2.0);
    }
}

TEST(KitSample, TurnsSixteenBitFramesIntoRoundedUnsignedBytes) {
    // A square wave of constant levels; played at its own rate it is copied
    // frame for frame.
    std::vector<int16_t> frames;
    for (int cycle = 0; cycle < 50; ++cycle)
        for (int16_t level : {int16_t{0x4000}, int16_t{-0x4000}, int16_t{0x7FFF}, int16_t{-0x8000}, int16_t{0x0180}})
            frames.insert(frames.end(), 8, level);
    OneSample one(frames, 8287, 60, 0, 0, 0);
    const KitSample sample = one.make(60);
    EXPECT_EQ(sample.rate, 8287u);
    ASSERT_GE(sample.data.size(), 40u);
    const std::vector<uint8_t> expected_levels{0xC0, 0x40, 0xFF, 0x00, 0x82};
    for (std::size_t level = 0; level < 5; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(sample.data[level * 8 + 4], expected_levels[level]);
    }
}

// 16-bit samples (XM kits) are resampled through a windowed sinc: a tone
// well inside the new rate's band keeps its level, one above its half, which
// would come back as another tone, is gone; a steady level stays exact.
TEST(KitSample, SixteenBitSamplesKeepTheirBandAndDropWhatTheNewRateCannotHold) {
    constexpr SampleShape kSixteen{true, 1u << 20, 131070};
    const auto level_db = [](const KitSample& sample) {
        // Over the middle half, away from the edges and the fade.
        const std::size_t frames = sample.data.size() / 2;
        double sum = 0;
        for (std::size_t i = frames / 4; i < frames * 3 / 4; ++i) {
            const auto v = static_cast<int16_t>(sample.data[2 * i] | (sample.data[2 * i + 1] << 8));
            sum += static_cast<double>(v) * v;
        }
        return 20 * std::log10(std::sqrt(sum / static_cast<double>(frames / 2)) / (24000 / std::sqrt(2.0)));
    };
    struct Case {
        double frequency;  // Hz, in 44.1 kHz data resampled to 8 kHz
        bool kept;
    };
    for (const Case& c : {Case{500, true}, Case{1500, true}, Case{5000, false}, Case{6500, false}}) {
        SCOPED_TRACE(c.frequency);
        OneSample one(kervo::testing::sine_frames(22050, 44100 / c.frequency), 44100, 60, 0, 0, 0);
        SampleFile file(one.path);
        const KitSample sample = make_kit_sample(file, one.font, one.zone, 44100, 8000, 60, kSixteen);
        ASSERT_TRUE(sample.sixteen_bit);
        EXPECT_NEAR(static_cast<double>(sample.data.size() / 2), 22050 * 8000 / 44100.0, 40);
        if (c.kept) {
            EXPECT_NEAR(level_db(sample), 0.0, 0.2);
        } else {
            EXPECT_LT(level_db(sample), -50.0);
        }
    }
    OneSample steady(std::vector<int16_t>(20000, 12345), 44100, 60, 0, 0, 0);
    SampleFile file(steady.path);
    const KitSample sample = make_kit_sample(file, steady.font, steady.zone, 44100, 8000, 60, kSixteen);
    for (std::size_t i = 100; i < 1000; ++i) ASSERT_EQ(sample.data[2 * i] | (sample.data[2 * i + 1] << 8), 12345) << i;
}

}  // namespace
