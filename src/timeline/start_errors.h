#pragma once
// How far the song's note-ons would start from their times with the rows of
// quantise fractions coarser than the one in use, each weighed by the tempo
// it plays at: when a song needs more patterns than a module holds, the
// advice names, of the fractions that would hold it, the one that starts its
// notes nearest their times (straight rows for a straight song with delays,
// triplet rows for a swung one).

#include <algorithm>
#include <cstdint>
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
    void add_fraction(int16_t fract, uint16_t ticks_per_row, uint16_t ticks_per_row_played, bool early_notes) {
        grids_.push_back(Grid{fract, ticks_per_row, static_cast<uint16_t>(ticks_per_row >> 1),
                              std::max<uint16_t>(ticks_per_row_played, 1), early_notes});
    }

    // A note-on at `time`, wrapped to 32 bits as the rows count ticks.
    void note_on(uint32_t time) {
        for (Grid& grid : grids_) {
            const uint32_t ticks = grid.ticks_per_row;
            const uint32_t into_row = time % ticks;
            uint32_t error;  // MIDI ticks times grid.played
            if (!grid.early_notes && into_row >= ticks - grid.half_row) {
                // Due with the next row, which starts it early.
                error = (ticks - into_row) * grid.played;
            } else {
                // The distance to the nearest player tick, whose length is
                // ticks / played MIDI ticks; with one a row, to the nearest row.
                const uint32_t m = into_row * grid.played % ticks;
                error = m < ticks - m ? m : ticks - m;
            }
            grid.at_tempo += error;
        }
    }

    // From the next note-on on, the song plays at `microseconds` per quarter note.
    void tempo(uint32_t microseconds) {
        for (Grid& grid : grids_) {
            grid.weighted += settled(grid);
            grid.at_tempo = 0;
        }
        microseconds_ = microseconds;
    }

    // The start error of every note-on so far with `fract`'s rows, in MIDI
    // ticks times microseconds per quarter note: for one song, a sum that
    // compares as milliseconds would. Nothing for a fraction not measured.
    std::optional<double> weighted_error(int16_t fract) const {
        for (const Grid& grid : grids_) {
            if (grid.fract == fract) return grid.weighted + settled(grid);
        }
        return std::nullopt;
    }

private:
    struct Grid {
        int16_t fract = 0;
        uint16_t ticks_per_row = 1;
        uint16_t half_row = 0;
        uint16_t played = 1;
        bool early_notes = true;
        uint64_t at_tempo = 0;  // error since the last tempo change, MIDI ticks times `played`
        double weighted = 0;    // before it: MIDI ticks times microseconds per quarter note
    };
    double settled(const Grid& grid) const {
        return static_cast<double>(grid.at_tempo) * microseconds_ / grid.played;
    }
    std::vector<Grid> grids_;
    uint32_t microseconds_ = 500000;  // MIDI's tempo until a song's first Set Tempo
};

}  // namespace kervo
