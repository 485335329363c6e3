#include "pattern/clock.h"

#include <algorithm>
#include <cmath>

namespace kervo {
namespace {

constexpr double kLowestBpm = 32;   // the smallest BPM an F effect can set
constexpr double kHighestBpm = 255; // its parameter is one byte

}  // namespace

ClockTempo::ClockTempo(const Timeline& timeline)
    : clock_(timeline), ticks_per_row_(std::max<uint16_t>(timeline.ticks_per_row, 1)) {}

uint16_t ClockTempo::bpm_for(uint32_t song_row, uint16_t speed, uint16_t bpm, bool must_choose) const {
    const double next_song_ms = song_ms_at_row(uint64_t{song_row} + 1);
    const double wanted_ms = next_song_ms - module_ms_;  // what this row should last
    const auto drift = [&](double b) { return std::fabs(speed * 2500.0 / b - wanted_ms); };
    // The song's own BPM at this speed in this row; a row always lasts some
    // time (a tempo is never 0 microseconds), so it is finite.
    const double song_row_ms = std::max(next_song_ms - song_ms_at_row(song_row), 1e-6);
    const double song_bpm = speed * 2500.0 / song_row_ms;
    const double below = std::clamp(std::floor(song_bpm), kLowestBpm, kHighestBpm);
    const double above = std::clamp(std::ceil(song_bpm), kLowestBpm, kHighestBpm);

    // The two whole BPMs around the song's keep the drift small for long: the
    // one in force stays while it keeps within the tolerance, and otherwise
    // the other, which drifts back. Any other BPM only mends a drift they
    // cannot, and is left as soon as they can again: kept, it would carry the
    // drift past zero to the other side.
    const bool steady = bpm == below || bpm == above;
    if (!must_choose && steady && drift(bpm) <= kToleranceMs) return bpm;
    const double nearer = drift(below) < drift(above) || (drift(below) == drift(above) && bpm == below) ? below : above;
    if (drift(nearer) <= kToleranceMs) return static_cast<uint16_t>(nearer);

    // A drift too large for them (a change that had to wait, a tempo that
    // changed within the row): the BPM within reach that mends most of it.
    const bool far = std::fabs(module_ms_ - song_ms_at_row(song_row)) > row_ms(1, bpm);
    const double reach = std::max(1.0, song_bpm * (far ? kFarReach : kReach));
    const double low = std::clamp(std::floor(song_bpm - reach), kLowestBpm, kHighestBpm);
    const double high = std::clamp(std::ceil(song_bpm + reach), kLowestBpm, kHighestBpm);
    double best = nearer;
    double best_drift = drift(best);
    for (double b = low; b <= high; ++b) {
        const double d = drift(b);
        // On equal drifts the BPM in force stays: one effect fewer.
        if (d < best_drift || (d == best_drift && b == bpm)) {
            best = b;
            best_drift = d;
        }
    }
    return static_cast<uint16_t>(best);
}

}  // namespace kervo
