#pragma once
// With -s and `delay` or `clock`: how far the notes start, as players play the
// module, from their note-ons in the MIDI file, within their rows (what the
// delays did) and by the song's own clock (what the module's tempo adds to
// that). The pattern generator tells it each note it places and, once a row's
// effects are settled, the row itself.

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>

#include "arrange/note_play.h"
#include "pattern/cells.h"
#include "pattern/tempo.h"
#include "timeline/song_clock.h"
#include "timeline/timeline.h"

namespace kervo {

class StartErrorMeter {
public:
    // `within_rows` and `by_clock` say which of the two lines write gives.
    StartErrorMeter(const Timeline& timeline, bool within_rows, bool by_clock);

    // A note placed on `channel` in song row `song_row`; `extra_rows` is 1 for
    // a note of the next row placed early.
    void note_placed(int channel, uint32_t song_row, uint16_t extra_rows, const NotePlay& play) {
        // The row the note belongs to: the next one for a note placed early.
        const uint32_t row = song_row + extra_rows;
        const int64_t tick = int64_t{row} * ticks_per_row_ + play.start_offset;
        starts_[channel] = Check{true, row, static_cast<uint64_t>(std::max<int64_t>(tick, 0))};
    }

    // Once the row's effects are settled: how far each note placed in it
    // starts from its note-on, with the speed and BPM in force in the row.
    void measure_row(const PatternRow& cells, int channels, uint32_t song_row, SpeedBpm now);

    // The statistics lines: the mean and the largest error.
    void write(std::ostream& out) const;

private:
    struct Check {  // a note placed in this row, to be measured at its end
        bool set = false;
        uint32_t row = 0;        // the song row of the note's timeline row
        uint64_t midi_tick = 0;  // its note-on
    };
    struct Errors {
        double sum_ms = 0;
        double max_ms = 0;
        void add(double error_ms) {
            sum_ms += error_ms;
            max_ms = std::max(max_ms, error_ms);
        }
    };
    const SongClock clock_;
    const uint16_t ticks_per_row_;  // at least 1
    const bool within_rows_;
    const bool by_clock_;
    std::array<Check, kMaxChannels> starts_{};
    double row_ms_ = 0;  // the module's time at the start of this row
    Errors within_row_;
    Errors against_clock_;
    uint64_t measured_ = 0;
};

}  // namespace kervo
