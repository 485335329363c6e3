#include "pattern/start_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pattern/effect_column.h"

namespace kervo {

StartErrorMeter::StartErrorMeter(const Timeline& timeline, bool within_rows, bool by_clock)
    : clock_(timeline),
      ticks_per_row_(std::max<uint16_t>(timeline.ticks_per_row, 1)),
      within_rows_(within_rows),
      by_clock_(by_clock) {}

// Both times are taken from the start of the note's own row in the module, the
// note-on by the song's clock, the start by the speed and BPM in force in the
// row as players play it (a speed or BPM effect holds from the start of its
// row, a note delay of x starts the note x ticks in), so that a module tempo a
// little off the song's, which delays do not change, does not hide what they
// did. Against the song's clock both are taken from the start of the song.
void StartErrorMeter::measure_row(const PatternRow& cells, int channels, uint32_t song_row, SpeedBpm now) {
    const double tick_ms = 2500.0 / std::max<uint16_t>(now.bpm, 1);
    const double row_ms = now.speed * tick_ms;
    for (int c = 0; c < channels; ++c) {
        Check& check = starts_[c];
        if (!check.set) continue;
        check.set = false;
        const uint16_t effect = cells[c].effect;
        const int delay = (effect & 0xFF0) == EffectColumn::kNoteDelay ? (effect & 0x0F) : 0;
        const double start = row_ms_ + delay * tick_ms;
        const uint64_t row_tick = uint64_t{check.row} * ticks_per_row_;
        const double row_start = row_ms_ + (check.row > song_row ? row_ms : 0.0);
        const double wanted = row_start + clock_.ms_at(check.midi_tick) - clock_.ms_at(row_tick);
        within_row_.add(std::fabs(start - wanted));
        against_clock_.add(std::fabs(start - clock_.ms_at(check.midi_tick)));
        ++measured_;
    }
    row_ms_ += row_ms;
}

void StartErrorMeter::write(std::ostream& out) const {
    char line[128];
    const double count = measured_ == 0 ? 1.0 : static_cast<double>(measured_);
    if (within_rows_) {
        std::snprintf(line, sizeof line, " Note start error after delays: mean %.1f ms, largest %.1f ms\n",
                      within_row_.sum_ms / count, within_row_.max_ms);
        out << line;
    }
    if (by_clock_) {
        std::snprintf(line, sizeof line, " Note start error against the song's clock: mean %.1f ms, largest %.1f ms\n",
                      against_clock_.sum_ms / count, against_clock_.max_ms);
        out << line;
    }
}

}  // namespace kervo
