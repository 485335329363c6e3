#include "pattern/tempo.h"

#include <algorithm>
#include <cmath>

namespace kervo {
namespace {

constexpr uint32_t kLowestBpmTimes24 = 792;       // 33 * 24: the lowest BPM aimed at is 33
constexpr uint32_t kBpmLimitTimes24 = 6144;       // 256 * 24: the BPM must stay below 256
constexpr double kRowsPerMinutePerBpm = 24.0;     // rows per minute at speed 1 and BPM 1, times 24
constexpr double kHalf = 0.5;
constexpr uint16_t kMaxBpm = 255;                 // the F effect's parameter is one byte

// How close s * r lies to a whole number: 0.5 when it is one, 0 halfway between.
double whole_number_score(uint32_t s, double r) {
    const double x = static_cast<double>(s) * r;
    const double f = x - std::trunc(x);
    return std::fabs(f - kHalf);
}

}  // namespace

SpeedBpm tempo_to_speed(uint16_t tempo, uint16_t speed) {
    const uint32_t t = tempo;
    const uint32_t s = std::clamp<uint32_t>(speed, 1, 32);

    // The current speed will do.
    if (kLowestBpmTimes24 / s <= t && t <= kBpmLimitTimes24 / s - 1)
        return {static_cast<uint16_t>(s), static_cast<uint16_t>(t * s / 24)};
    // Very slow: the slowest speed, and no BPM below 33.
    if (t <= 32) return {31, static_cast<uint16_t>(t <= 25 ? 33 : t * 31 / 24)};
    // Very fast.
    if (t >= kBpmLimitTimes24) return {1, kMaxBpm};

    // Search the speeds whose BPM lies in 33..255 for the most nearly whole BPM;
    // on equal scores the smaller speed stays.
    const double r = static_cast<double>(t) / kRowsPerMinutePerBpm;
    const uint32_t lo = (kLowestBpmTimes24 - 1) / t + 1;
    const uint32_t hi = (kBpmLimitTimes24 - 1) / t;
    uint32_t best = lo;
    double best_score = whole_number_score(best, r);
    for (uint32_t candidate = lo + 1; candidate <= hi; ++candidate) {
        const double score = whole_number_score(candidate, r);
        if (best_score < score) {
            best = candidate;
            best_score = score;
        }
    }
    // Rounding to nearest can reach 256 when best * t lies just below 6144
    // (t = 2047 at speed 3, say); 255 is then the nearest BPM an effect can carry.
    const double bpm = std::trunc(static_cast<double>(best) * r + kHalf);
    return {static_cast<uint16_t>(best),
            static_cast<uint16_t>(std::min<double>(bpm, kMaxBpm))};
}

}  // namespace kervo
