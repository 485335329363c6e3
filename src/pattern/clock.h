#pragma once
// With `clock`: the BPM that keeps the module on the song's own clock. A
// module row lasts speed * 2500 / BPM milliseconds with a whole BPM, so a
// song's tempo seldom has an exact one, and the nearest drifts: a song at
// 128.985 BPM played at 128 is 4.6 s late after ten minutes, although every
// note sits in its right row. This part keeps the module's time at each row's
// start and chooses the BPM that brings the next row's start nearest the
// song's time there, changing it only when the drift would pass
// kToleranceMs: the BPM then alternates between the two values around the
// song's, seldom (for 128.985: 129 for some 260 rows, then 128 for four).

#include <cmath>
#include <cstdint>

#include "pattern/tempo.h"
#include "timeline/song_clock.h"
#include "timeline/timeline.h"

namespace kervo {

class ClockTempo {
public:
    // The drift a row may end with before the BPM changes. A tracker tick
    // lasts 10 to 78 ms, and a note delay starts a note on the nearest one:
    // 2 ms adds little to that, and keeps the changes rare enough to find
    // free columns.
    static constexpr double kToleranceMs = 2.0;
    // How far from the song's own tempo a correction may go, as a share of
    // it: a drift left by a change that had to wait is mended over some rows
    // rather than by a jump anyone hears. A drift of more than a tracker tick
    // (a speed and BPM change that found one column for both, a row of
    // cuts) is worse than a jump, and is mended with up to kFarReach.
    static constexpr double kReach = 0.02;
    static constexpr double kFarReach = 0.25;

    explicit ClockTempo(const Timeline& timeline);

    // The BPM for song row `song_row` at `speed`: `bpm` (the one in force)
    // while the next row's start stays within kToleranceMs of the song's
    // time, or always with `must_choose` (the song's tempo changes in the
    // row) the one within reach that brings it nearest.
    uint16_t bpm_for(uint32_t song_row, uint16_t speed, uint16_t bpm, bool must_choose) const;

    // Whether the module, with `in_force` kept through song row `song_row`,
    // would end the row more than a tracker tick off the song's time: then
    // the note delays, which start notes on the nearest tick, are off by more
    // than their own steps, and mending it is worth what a tempo change takes.
    bool drifted_a_tick(uint32_t song_row, SpeedBpm in_force) const {
        const double end = module_ms_ + row_ms(in_force.speed, in_force.bpm);
        return std::fabs(end - song_ms_at_row(uint64_t{song_row} + 1)) > row_ms(1, in_force.bpm);
    }

    // Once the row's effects are settled: the row as it plays.
    void end_row(SpeedBpm in_force) { module_ms_ += row_ms(in_force.speed, in_force.bpm); }

    static double row_ms(uint16_t speed, uint16_t bpm) {
        return speed * 2500.0 / (bpm == 0 ? 1 : bpm);
    }

private:
    double song_ms_at_row(uint64_t song_row) const {
        return clock_.ms_at(song_row * ticks_per_row_);
    }

    const SongClock clock_;
    const uint16_t ticks_per_row_;  // at least 1
    double module_ms_ = 0;          // the module's time at the start of the row being made
};

}  // namespace kervo
