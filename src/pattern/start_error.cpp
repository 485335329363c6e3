#include "pattern/start_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pattern/effect_column.h"

namespace kervo {

StartErrorMeter::StartErrorMeter(const Timeline& timeline)
    : clock_(timeline), ticks_per_row_(std::max<uint16_t>(timeline.ticks_per_row, 1)) {}

// Both times are taken from the start of the note's own row in the module, the
// note-on by the song's clock, the start by the speed and BPM in force in the
// row as players play it (a speed or BPM effect holds from the start of its
// row, a note delay of x starts the note x ticks in), so that a module tempo a
// little off the song's, which delays do not change, does not hide what they
// did.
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
        const double error = std::fabs(start - wanted);
        error_sum_ms_ += error;
        error_max_ms_ = std::max(error_max_ms_, error);
        ++measured_;
    }
    row_ms_ += row_ms;
}

void StartErrorMeter::write(std::ostream& out) const {
    char line[96];
    std::snprintf(line, sizeof line, " Note start error after delays: mean %.1f ms, largest %.1f ms\n",
                  measured_ == 0 ? 0.0 : error_sum_ms_ / static_cast<double>(measured_), error_max_ms_);
    out << line;
}

}  // namespace kervo
