#pragma once
// Note delays (EDx): a note whose note-on lies after its row's time starts
// that many tracker ticks into the row, and, where the format lets notes move,
// a note whose note-on lies just before its row's time goes into the row
// before with the delay that starts it on time. A delay is weighed against
// the note's volume effect for its cell's one effect column
// (EffectColumn::delay_beats_volume).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "arrange/sample_slots.h"
#include "pattern/cells.h"
#include "pattern/effect_column.h"
#include "pattern/slot_facts.h"
#include "pattern/tempo.h"
#include "timeline/timeline.h"

namespace kervo {

class NoteDelays {
public:
    static constexpr uint16_t kNoteDelay = EffectColumn::kNoteDelay;

    NoteDelays(const Timeline& timeline, const SlotTable& slots, const EffectColumn& column)
        : timeline_(timeline), slots_(slots), column_(column),
          ticks_per_row_(std::max<uint16_t>(timeline.ticks_per_row, 1)) {}

    // At the start of every row, before its notes are placed.
    void begin_row() { delays_.fill(Delay{}); }

    // Around the walk over a row's own events: whether a note of the row was
    // already placed early, in the row before.
    void begin_events() {
        // Sorted to be looked up: a row may hold any number of notes.
        std::sort(placed_early_.begin(), placed_early_.end(), std::less<>{});
    }
    bool placed_early(const NoteEvent* event) const {
        return std::binary_search(placed_early_.begin(), placed_early_.end(), event, std::less<>{});
    }
    void end_events() { placed_early_.clear(); }
    // The notes of the next row placed in this one.
    std::size_t placed_early_count() const { return placed_early_.size(); }

    // The notes of the next row, `event` on, whose note-ons lie before its
    // time go into this row with the delay that starts them on time, unless
    // that delay is a whole row (then the next row starts them on time) or
    // their volume effect matters more (then they keep their row, as without
    // delays); `arrive(event, play, midi_ticks_into_row)` takes each. Only where
    // the format lets notes move (ModuleTraits::early_notes); notes late in
    // their own row lose nothing elsewhere. `speed` is the slower of the speed
    // in force and the one this row's pending tempo change brings, which comes
    // after the row's notes: a delay must fit it, or settle would drop it and
    // the note would start with this row, more than half a row early.
    template <typename Arrive>
    void take_early_notes(const NoteEvent* event, SpeedBpm now, int speed, Arrive&& arrive) {
        for (; event != nullptr; event = event->next) {
            if (event->note < 0 || !plays_instrument(slots_, event->program)) continue;
            const NotePlay* play = timeline_.plays.find(event);
            if (play == nullptr || play->start_offset >= 0) continue;
            const uint32_t into_row = ticks_per_row_ - static_cast<uint32_t>(-play->start_offset);
            const int ticks = delay_ticks(into_row, speed);
            if (ticks <= 0 || ticks >= speed) continue;
            const uint16_t volume = column_.volume_effect(module_volume(event->velocity),
                                                          default_volume(slots_, event->program));
            if (!wins(static_cast<uint32_t>(-play->start_offset), volume, now)) continue;
            placed_early_.push_back(event);
            arrive(*event, *play, into_row);
        }
    }

    // A note just placed on channel c, `late_ticks` MIDI ticks into its row
    // (0 none): the cell's effect becomes its delay where that is worth the
    // volume effect it holds; a note moved a row earlier always takes it.
    void delay_note(ChannelCell& cell, int c, uint32_t late_ticks, bool early, SpeedBpm now) {
        if (late_ticks == 0) return;
        const int ticks = delay_ticks(late_ticks, now.speed);
        if (ticks > 0 && (early || wins(late_ticks, cell.effect, now))) {
            delays_[c] = Delay{late_ticks, cell.effect, early};
            cell.effect = static_cast<uint16_t>(kNoteDelay + std::min(ticks, 15));
        }
    }

    // Once the row's speed is known: each delay in tracker ticks at that
    // speed. A delay the tempo effect took is lost; the note starts with the row.
    void settle(PatternRow& cells, int channels, SpeedBpm now) const;

    // For the contests of pan and pitch: what channel c's delay loses if it
    // gives way, in milliseconds of start error (a note moved a row earlier
    // would start a row early without it: it never gives way), and the volume
    // effect it took the place of.
    double held_loss(int c, SpeedBpm now) const {
        const Delay& delay = delays_[c];
        if (delay.early) return EffectColumn::kNeverGivesWay;
        return ticks_ms(delay.late_ticks, now);
    }
    uint16_t displaced(int c) const { return delays_[c].displaced; }

private:
    struct Delay {  // a note of this row that starts late
        uint32_t late_ticks = 0;  // MIDI ticks into the row; 0 none
        uint16_t displaced = 0;   // the volume effect the delay took the place of
        bool early = false;       // the note belongs to the next row
    };

    // Tracker ticks into the row for MIDI ticks into it, at `speed`.
    int delay_ticks(uint32_t midi_ticks, int speed) const {
        const double rows = static_cast<double>(midi_ticks) / ticks_per_row_;
        return static_cast<int>(std::lround(rows * speed));
    }
    // Milliseconds of `midi_ticks` at the speed and BPM in force.
    double ticks_ms(uint32_t midi_ticks, SpeedBpm now) const {
        const double row_ms = now.speed * 2500.0 / std::max<uint16_t>(now.bpm, 1);
        return row_ms * midi_ticks / ticks_per_row_;
    }
    // Whether a note's delay is worth its volume effect (EffectColumn): the
    // start error of `error_ticks` MIDI ticks at the tempo in force.
    bool wins(uint32_t error_ticks, uint16_t volume, SpeedBpm now) const {
        if (volume == 0) return true;
        return EffectColumn::delay_beats_volume(ticks_ms(error_ticks, now), volume);
    }

    const Timeline& timeline_;
    const SlotTable& slots_;
    const EffectColumn& column_;
    const uint16_t ticks_per_row_;  // at least 1
    std::array<Delay, kMaxChannels> delays_{};
    std::vector<const NoteEvent*> placed_early_;  // notes of the next row placed in this one
};

}  // namespace kervo
