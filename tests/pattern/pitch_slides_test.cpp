#include "pattern/pitch_slides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kervo {
namespace {

TEST(PitchSlides, PeriodsAtAFinetune) {
    EXPECT_EQ(amiga_period(60, 0), 428);
    EXPECT_EQ(amiga_period(83, 0), 113);
    EXPECT_EQ(amiga_period(36, 0), 1712);
    // Outside the five octaves the table's ends.
    EXPECT_EQ(amiga_period(20, 0), 1712);
    EXPECT_EQ(amiga_period(120, 0), 57);
    // Eighths of a semitone: +4 is half a semitone up, -8 a whole one down.
    EXPECT_EQ(amiga_period(60, 4), 416);
    EXPECT_EQ(amiga_period(60, -8), 453);
    EXPECT_NEAR(period_cents(416, 428), 49.3, 0.1);
}

TEST(PitchSlides, TheOneEffectThatComesNearest) {
    struct Case {
        const char* what;
        PitchUnits units;
        int32_t position;
        double target;
        int speed;
        uint16_t effect;
        int32_t reached;
    };
    const PitchUnits amiga = PitchUnits::kAmigaPeriods, linear = PitchUnits::kLinear;
    const Case cases[] = {
        {"there already", amiga, 428, 428.3, 6, 0, 428},
        {"20 periods up over 5 ticks", amiga, 428, 408, 6, 0x104, 408},
        {"10 periods: the fine slide on a tie", amiga, 428, 418, 6, 0xE1A, 418},
        {"2 periods up once", amiga, 428, 426, 6, 0xE12, 426},
        {"down", amiga, 428, 433, 6, 0xE25, 433},
        {"at speed 1 only fine slides move", amiga, 428, 408, 1, 0xE1F, 413},
        {"an octave up, as near as 5-period steps come", amiga, 428, 214, 6, 0x12B, 213},
        {"as far as 255 reaches", amiga, 1712, 1, 2, 0x1FF, 1457},
        {"no period below 1", amiga, 3, 1, 6, 0xE12, 1},
        {"a semitone up in XM: the fine slide on a tie", linear, 0, 64, 6, 0xE1F, 60},
        {"XM down", linear, 0, -20, 6, 0xE25, -20},
        {"two semitones in XM", linear, 0, 128, 6, 0x106, 120},
        {"XM from a slid position", linear, 10, 101, 4, 0x108, 106},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SlideChoice choice = choose_slide(c.units, c.position, c.target, c.speed);
        EXPECT_EQ(choice.effect, c.effect) << std::hex << choice.effect;
        EXPECT_EQ(choice.position, c.reached);
    }
}

// Every effect choose_slide could write, tried in its order of preference:
// none, then E1x and E2x for x = 1..15, then 1xx and 2xx for the parameters
// either side of the one that reaches the target.
SlideChoice slide_trying_every_effect(PitchUnits units, int32_t position, double target, int speed) {
    const bool linear = units == PitchUnits::kLinear;
    const auto distance = [&](double a) {
        if (linear) return std::fabs(a - target) * 100.0 / 64.0;
        return std::fabs(period_cents(std::max(a, 1.0), std::max(target, 1.0)));
    };
    const int up = linear ? 1 : -1;
    SlideChoice best{0, position, distance(position)};
    const auto consider = [&](int effect, int32_t moved) {
        if (!linear && moved < 1) return;
        const double error = distance(moved);
        if (error < best.error_cents - 1e-9) best = SlideChoice{static_cast<uint16_t>(effect), moved, error};
    };
    const int unit = linear ? 4 : 1;
    for (int x = 1; x <= 15; ++x) {
        consider(0xE10 + x, position + up * unit * x);
        consider(0xE20 + x, position - up * unit * x);
    }
    const int ticks = std::max(speed, 1) - 1;
    if (ticks > 0) {
        const double wanted = std::fabs(target - position) / (unit * ticks);
        for (const int xx : {static_cast<int>(std::floor(wanted)), static_cast<int>(std::ceil(wanted))}) {
            const int p = std::clamp(xx, 1, 255);
            consider(0x100 + p, position + up * unit * ticks * p);
            consider(0x200 + p, position - up * unit * ticks * p);
        }
    }
    return best;
}

// choose_slide tries only the effects that can win; it must pick what
// trying them all picks, ties included: targets on whole units, halfway
// between them, just either side of halfway, beyond the fine slides' reach,
// and positions at the ends (a period of 1 or below).
TEST(PitchSlides, TheNearestEffectAsTryingEveryOneFindsIt) {
    const double offsets[] = {0,    0.25, 0.5,   0.5 - 1e-9, 0.5 + 1e-9, 1,    2.5,  3,    7.5, 14.5,
                              15.5, 16,   16.49, 20.25,      33,         47.5, 60.5, 64.1, 129, 400.75};
    for (const PitchUnits units : {PitchUnits::kAmigaPeriods, PitchUnits::kLinear}) {
        const bool linear = units == PitchUnits::kLinear;
        for (const int32_t position : {-70, -1, 0, 1, 2, 5, 57, 113, 428, 1712}) {
            if (!linear && position < 0) continue;
            for (const double offset : offsets) {
                for (const int sign : {1, -1}) {
                    const double target = position + sign * offset * (linear ? 4 : 1);
                    for (const int speed : {1, 2, 3, 6, 31}) {
                        SCOPED_TRACE(std::to_string(position) + " to " + std::to_string(target) + " at speed " +
                                     std::to_string(speed) + (linear ? " linear" : " periods"));
                        const SlideChoice got = choose_slide(units, position, target, speed);
                        const SlideChoice want = slide_trying_every_effect(units, position, target, speed);
                        EXPECT_EQ(got.effect, want.effect) << std::hex << got.effect << " " << want.effect;
                        EXPECT_EQ(got.position, want.position);
                        EXPECT_EQ(got.error_cents, want.error_cents);
                    }
                }
            }
        }
    }
}

// The periods at a finetune come from a table worked out once; every one
// must be the scaled and rounded period of the table's at finetune 0.
TEST(PitchSlides, EveryPeriodAtAFinetuneAsScaled) {
    for (int pitch = 0; pitch < 128; ++pitch) {
        for (int eighths = -8; eighths <= 7; ++eighths) {
            SCOPED_TRACE(std::to_string(pitch) + " at " + std::to_string(eighths));
            EXPECT_EQ(amiga_period(pitch, eighths), std::lround(kAmigaPeriods[static_cast<std::size_t>(pitch)] *
                                                                std::exp2(-eighths / 96.0)));
        }
    }
}

// choose_finetune weighs only the finetunes that can win; it must pick what
// weighing all sixteen picks, ties included (at the high pitches neighbouring
// eighths round to the same period), for targets on, between and beyond the
// periods of a note.
TEST(PitchSlides, TheNearestFinetuneAsTryingEveryOneFindsIt) {
    for (const int pitch : {0, 36, 48, 60, 71, 83, 90, 95, 120}) {
        for (const int sample_eighths : {-8, -3, 0, 5, 7}) {
            std::vector<double> targets = {0.5, 1, 5000};
            for (int eighths = -9; eighths <= 8; ++eighths) {
                const double period = kAmigaPeriods[static_cast<std::size_t>(pitch)] * std::exp2(-eighths / 96.0);
                for (const double offset : {-0.5, -0.25, 0.0, 0.25, 0.5, 1.0})
                    targets.push_back(std::round(period) + offset);
            }
            for (const double target : targets) {
                SCOPED_TRACE(std::to_string(pitch) + " from " + std::to_string(sample_eighths) + " to " +
                             std::to_string(target));
                const int plain = amiga_period(pitch, sample_eighths);
                const auto distance = [&](int period) {
                    return std::fabs(period_cents(std::max(period, 1), std::max(target, 1.0)));
                };
                SlideChoice want{0, plain, distance(plain)};
                for (int eighths = -8; eighths <= 7; ++eighths) {
                    const int period = amiga_period(pitch, eighths);
                    if (distance(period) < want.error_cents - 1e-9)
                        want = SlideChoice{static_cast<uint16_t>(0xE50 + (eighths & 0x0F)), period, distance(period)};
                }
                const SlideChoice got = choose_finetune(pitch, sample_eighths, target);
                EXPECT_EQ(got.effect, want.effect) << std::hex << got.effect << " " << want.effect;
                EXPECT_EQ(got.position, want.position);
                EXPECT_EQ(got.error_cents, want.error_cents);
            }
        }
    }
}

TEST(PitchSlides, FinetuneAtTheStartOfAModNote) {
    // No effect where the sample's own finetune is nearest.
    EXPECT_EQ(choose_finetune(60, 0, 428).effect, 0);
    EXPECT_EQ(choose_finetune(60, 3, amiga_period(60, 3)).effect, 0);
    // E53 for three eighths of a semitone up, E5D (-3) for three down.
    SlideChoice up = choose_finetune(60, 0, 428 * std::exp2(-37.5 / 1200));
    EXPECT_EQ(up.effect, 0xE53);
    EXPECT_EQ(up.position, amiga_period(60, 3));
    EXPECT_EQ(choose_finetune(60, 0, 428 * std::exp2(37.5 / 1200)).effect, 0xE5D);
    // A sample tuned 3 eighths up plays its plain note with E50.
    EXPECT_EQ(choose_finetune(60, 3, 428).effect, 0xE50);
}

}  // namespace
}  // namespace kervo
