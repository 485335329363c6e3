#pragma once
// How far the song's note-ons would start from their times with the rows of
// quantise fractions coarser than the one in use, each weighed by the tempo
// it plays at: when a song needs more patterns than a module holds, the
// advice names, of the fractions that would hold it, the one that starts its
// notes nearest their times (straight rows for a straight song with delays,
// triplet rows for a swung one).
//
// Where every row length divides a common period of a few thousand ticks (at
// the usual divisions: 3840 ticks at 480 a quarter note), the note-ons of a
// tick cost one weight by that tick within the period, and the errors are
// worked out from the weights when the advice asks; a loop over the fractions
// at every note-on took large.mid from 288 M to 388 M instructions
// (callgrind). Odd divisions, whose truncated row lengths share no such
// period, take that loop once a tick.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

namespace kervo {

class StartErrors {
public:
    // A fraction to measure, with the row length the MIDI reader gives it (at
    // least 1). `ticks_per_row_played`: where a note starts within its row,
    // the row's ticks as the player counts them (1 without note delays: a
    // note starts with its row). `early_notes`: a note just before its row
    // may start with a delay in the row before (ModuleTraits::early_notes).
    // All before the first note-on.
    void add_fraction(int16_t fract, uint16_t ticks_per_row, uint16_t ticks_per_row_played, bool early_notes) {
        const uint16_t ticks = std::max<uint16_t>(ticks_per_row, 1);
        grids_.push_back(Grid{fract, ticks, static_cast<uint16_t>(ticks >> 1),
                              std::max<uint16_t>(ticks_per_row_played, 1), early_notes});
        if (period_ != 0) {
            const uint64_t period = std::lcm(uint64_t{period_}, uint64_t{ticks});
            period_ = period <= kMostPeriod ? static_cast<uint32_t>(period) : 0;
        }
        weights_.assign(period_, 0.0);
    }

    // `count` note-ons at `time`, wrapped to 32 bits as the rows count ticks.
    void note_on(uint32_t time, uint32_t count = 1) {
        if (period_ != 0) {
            weights_[time % period_] += static_cast<double>(count) * microseconds_;
            return;
        }
        for (Grid& grid : grids_) grid.at_tempo += uint64_t{error(grid, time % grid.ticks_per_row)} * count;
    }

    // From the next note-on on, the song plays at `microseconds` per quarter note.
    void tempo(uint32_t microseconds) {
        for (Grid& grid : grids_) {
            grid.weighted += settled(grid);
            grid.at_tempo = 0;
        }
        microseconds_ = microseconds;
    }

    // The start error of every note-on so far on `fract`'s rows, in MIDI
    // ticks times microseconds per quarter note: for one song, a sum that
    // compares as milliseconds would. Nothing for a fraction not measured.
    std::optional<double> weighted_error(int16_t fract) const {
        for (const Grid& grid : grids_) {
            if (grid.fract != fract) continue;
            if (period_ == 0) return grid.weighted + settled(grid);
            double sum = 0;
            for (uint32_t tick = 0; tick < period_; ++tick) {
                if (weights_[tick] != 0) sum += weights_[tick] * error(grid, tick % grid.ticks_per_row);
            }
            return sum / grid.played;
        }
        return std::nullopt;
    }

private:
    // The longest common period kept, in ticks: 256 KB of counts.
    static constexpr uint32_t kMostPeriod = 32768;

    struct Grid {
        int16_t fract = 0;
        uint16_t ticks_per_row = 1;
        uint16_t half_row = 0;
        uint16_t played = 1;
        bool early_notes = true;
        uint64_t at_tempo = 0;  // without a period: error since the last tempo change, MIDI ticks times `played`
        double weighted = 0;    // before it: MIDI ticks times microseconds per quarter note
    };

    // The start error of a note-on `into_row` ticks after a row of the grid
    // starts, in MIDI ticks times grid.played.
    static uint32_t error(const Grid& grid, uint32_t into_row) {
        const uint32_t ticks = grid.ticks_per_row;
        // Due with the next row, which starts it early (a tick halfway between
        // two rows goes to the later one, as the reader rounds).
        if (!grid.early_notes && into_row >= ticks - grid.half_row) return (ticks - into_row) * grid.played;
        // The distance to the nearest player tick, whose length is ticks /
        // played MIDI ticks; with one a row, to the nearest row.
        const uint32_t m = into_row * grid.played % ticks;
        return std::min(m, ticks - m);
    }

    double settled(const Grid& grid) const {
        return static_cast<double>(grid.at_tempo) * microseconds_ / grid.played;
    }

    std::vector<Grid> grids_;
    uint32_t period_ = 1;  // ticks after which every grid's rows repeat; 0 for none kept
    // With a period: the microseconds per quarter note of each note-on, by
    // tick in it. One entry before any grid, so that a song with none (rows
    // of half notes already) counts its note-ons somewhere.
    std::vector<double> weights_ = std::vector<double>(1);
    uint32_t microseconds_ = 500000;  // MIDI's tempo until a song's first Set Tempo
};

}  // namespace kervo
