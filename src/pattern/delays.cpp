#include "pattern/delays.h"

namespace kervo {

void NoteDelays::settle(PatternRow& cells, int channels, SpeedBpm now) const {
    for (int c = 0; c < channels; ++c) {
        const Delay& delay = delays_[c];
        if (delay.late_ticks == 0 || (cells[c].effect & 0xFF0) != kNoteDelay) continue;
        // A delay of the whole row or more would keep the note from sounding at all.
        const int ticks = std::min({delay_ticks(delay.late_ticks, now.speed), now.speed - 1, 15});
        cells[c].effect = ticks > 0 ? static_cast<uint16_t>(kNoteDelay + ticks) : delay.displaced;
    }
}

}  // namespace kervo
