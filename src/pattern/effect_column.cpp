/*
 * Puts rival claims on a cell's effect column on comparable scales: milliseconds for the contests,
 * a rank for what a tempo change displaces.
 */
#include "pattern/effect_column.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kervo {

bool EffectColumn::delay_beats_volume(double error_ms, uint16_t volume_effect) {
    if (volume_effect == 0) return true;
    // Raising volume 0 to 1 keeps the division finite. Half of kMaxVolume is about 6 dB down, so
    // the delay must save over 60 ms.
    const int level = std::max(volume_effect & 0xFF, 1);
    const double decibels = 20.0 * std::log10(static_cast<double>(kMaxVolume) / level);
    return error_ms > kMsPerDecibel * decibels;
}

int EffectColumn::yield_cost(const ChannelCell& cell, int default_volume) const {
    if (is_note_cut(cell)) return -1;
    // Starts above the volume distances: a delay of 3 ticks costs kMaxVolume + 4.
    if ((cell.effect & 0xFF0) == kNoteDelay) return kMaxVolume + 1 + (cell.effect & 0x0F);
    return std::abs(static_cast<int>(cell.effect & 0xFF) - default_volume);
}

double EffectColumn::volume_loss(int volume, int instead) {
    // Flooring both volumes at 1 keeps silence finite.
    const double decibels = 20.0 * std::log10(static_cast<double>(std::max(instead, 1)) / std::max(volume, 1));
    return kMsPerDecibel * std::fabs(decibels);
}

EffectColumn::Winner EffectColumn::contest(bool holds_effect, double held_loss, double swell_loss, double pan_loss,
                                           double pitch_loss, double step_loss) {
    Winner winner = Winner::kHeld;
    double best = holds_effect ? held_loss : 0.0;
    if (!holds_effect && swell_loss > 0) {
        winner = Winner::kSwell;
        best = swell_loss;
    }
    // Strict comparisons leave ties with the earlier contender: held 50 against pan 50 stays
    // kHeld.
    if (pan_loss > best) {
        winner = Winner::kPan;
        best = pan_loss;
    }
    if (pitch_loss > best) {
        winner = Winner::kPitch;
        best = pitch_loss;
    }
    if (step_loss > best) winner = Winner::kStep;
    return winner;
}

}  // namespace kervo
