#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pattern/tempo.h"

namespace kervo {
namespace {

struct Case {
    uint16_t tempo;
    uint16_t speed;
    SpeedBpm expected;
};

TEST(TempoToSpeed, WorkedValues) {
    const Case cases[] = {
        {480, 6, {6, 120}},    // the current speed will do
        {132, 6, {6, 33}},     // lowest tempo that keeps speed 6
        {131, 6, {24, 131}},   // just below: search, speed 24 plays it exactly
        {1023, 6, {6, 255}},   // highest tempo that keeps speed 6
        {1024, 6, {3, 128}},   // just above: candidates 1..5
        {120, 6, {7, 35}},     // first whole BPM among 7..51
        {100, 6, {12, 50}},    // 9 and 11 score worse than 12
        {96, 6, {9, 36}},
        {1920, 6, {1, 80}},
        {20, 1, {31, 33}},     // very slow, whatever the speed
        {20, 6, {31, 33}},
        {20, 32, {31, 33}},
        {30, 6, {31, 38}},
        {158, 5, {5, 32}},     // 792 / 5 = 158: still the current speed, BPM rounded down
        {25, 31, {31, 32}},    // the current speed is tested before "very slow"
        {25, 6, {31, 33}},
        {6144, 6, {1, 255}},   // very fast, whatever the speed
        {6144, 1, {1, 255}},
        {65535, 32, {1, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("tempo " + std::to_string(c.tempo) + " speed " + std::to_string(c.speed));
        EXPECT_EQ(tempo_to_speed(c.tempo, c.speed), c.expected);
    }
}

TEST(TempoToSpeed, RoundingToBpm256IsHeldAt255) {
    const Case cases[] = {
        {2047, 6, {3, 255}},  // 3 * 2047 / 24 = 255.875
        {6140, 6, {1, 255}},  // 255.83 at the only candidate
        {6143, 6, {1, 255}},
        {6140, 1, {1, 255}},  // speed 1 keeps the speed and rounds down
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("tempo " + std::to_string(c.tempo) + " speed " + std::to_string(c.speed));
        EXPECT_EQ(tempo_to_speed(c.tempo, c.speed), c.expected);
    }
}

TEST(TempoToSpeed, OutOfRangeArgumentsGiveAPlayableResult) {
    EXPECT_EQ(tempo_to_speed(0, 6), (SpeedBpm{31, 33}));
    EXPECT_EQ(tempo_to_speed(480, 0), tempo_to_speed(480, 1));    // no division by a zero speed
    EXPECT_EQ(tempo_to_speed(480, 500), tempo_to_speed(480, 32));
}

// Every tempo and every speed: the result is something an F effect can carry,
// and where a BPM in range exists, it plays the tempo to within one BPM.
TEST(TempoToSpeed, EveryTempoAtEverySpeedIsPlayable) {
    for (uint32_t speed = 1; speed <= 32; ++speed) {
        for (uint32_t tempo = 1; tempo <= 65535; ++tempo) {
            const SpeedBpm r = tempo_to_speed(static_cast<uint16_t>(tempo), static_cast<uint16_t>(speed));
            if (r.speed < 1 || r.speed > 32 || r.bpm < 32 || r.bpm > 255 ||
                (tempo >= 33 && tempo <= 6143 &&
                 std::abs(static_cast<int>(24 * r.bpm) - static_cast<int>(tempo * r.speed)) >= 24)) {
                FAIL() << "tempo " << tempo << " speed " << speed << " gives " << r.speed << "/" << r.bpm;
            }
        }
    }
}

}  // namespace
}  // namespace kervo
