#include "pattern/pitch_slides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
