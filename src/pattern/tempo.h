#pragma once
// Turns a tempo in rows per minute into the tracker speed and BPM that play it,
// and places the speed and BPM effects that change it in the rows of the song's
// tempo changes. A module plays 24 * bpm / speed rows per minute.

#include <algorithm>
#include <cstdint>

#include "arrange/sample_slots.h"
#include "pattern/cells.h"
#include "pattern/cuts.h"
#include "pattern/effect_column.h"
#include "timeline/timeline.h"

namespace kervo {

struct SpeedBpm {
    uint16_t speed = 6;   // ticks per row, 1..32
    uint16_t bpm = 125;   // 32..255

    friend bool operator==(const SpeedBpm&, const SpeedBpm&) = default;
};

// The speed and BPM for `tempo` rows per minute, keeping `speed` (the speed the
// module plays at that point) whenever the BPM it needs lies in range, and
// otherwise the speed at which the BPM comes nearest to a whole number.
// A speed outside 1..32 is taken as the nearest of those; a tempo of 0 as the
// slowest tempo. The BPM never exceeds 255, the largest an F effect can carry.
SpeedBpm tempo_to_speed(uint16_t tempo, uint16_t speed);

// The speed and BPM in force row by row, and the tempo change that waits for
// a cell to carry it.
class TempoEffects {
public:
    // Pending from the start: the tempo the song plays at until its first change.
    explicit TempoEffects(const Timeline& timeline);

    SpeedBpm now() const { return current_; }
    // A tempo change of this row, in rows per minute.
    void change_to(uint32_t rows_per_minute) { pending_ = held_tempo(rows_per_minute); }
    bool pending() const { return pending_ != 0; }
    // The speed this row's delays must fit: a pending change is placed after
    // the row's notes and may slow the speed.
    int slowest_speed() const {
        if (pending_ == 0) return current_.speed;
        return std::min<int>(current_.speed, tempo_to_speed(pending_, current_.speed).speed);
    }

    // Once the row's notes are placed: the pending change as speed and BPM
    // effects in the row's free effect columns, or in the one that loses least
    // (EffectColumn::yield_cost). With `quiet_first` (pan or bend) a channel
    // where no note sounds goes before any other free one, as its pan and
    // pitch need no effect.
    // Returns whether it wrote an effect.
    bool place(PatternRow& cells, int channels, const NoteCuts& cuts, bool quiet_first, const EffectColumn& column,
               const SlotTable& slots) {
        return place(wanted(), cells, channels, cuts, quiet_first, column, slots);
    }
    // The speed and BPM the pending change asks for.
    SpeedBpm wanted() const { return tempo_to_speed(pending_, current_.speed); }
    // The same with `wanted` for what the pending change asks: with `clock`
    // its BPM is the clock's, and a drift past a tick is placed this way too.
    bool place(SpeedBpm wanted, PatternRow& cells, int channels, const NoteCuts& cuts, bool quiet_first,
               const EffectColumn& column, const SlotTable& slots);

    // With `clock`, in a row without a tempo effect: the BPM that mends the
    // drift, in a column nothing else in the row took (EffectColumn's rule);
    // false when there is none, and it waits.
    bool correct_bpm(PatternRow& cells, int channels, uint16_t bpm, const EffectColumn& column);

    // A tempo in rows per minute as the generator uses it. 0 cannot be played
    // (it comes from a tempo too slow for the file's resolution) and is taken
    // as the slowest tempo, 1; tempos beyond 16 bits play as fast as a module
    // can anyway.
    static uint16_t held_tempo(uint32_t rows_per_minute) {
        return static_cast<uint16_t>(std::clamp<uint32_t>(rows_per_minute, 1, 0xFFFF));
    }

private:
    SpeedBpm current_{6, 125};  // a tracker's defaults at song start
    uint16_t pending_;          // rows per minute; 0 = none pending
};

}  // namespace kervo
