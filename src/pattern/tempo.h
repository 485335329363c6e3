#pragma once
// Turns a tempo in rows per minute into the tracker speed and BPM that play it.
// A module plays 24 * bpm / speed rows per minute.

#include <cstdint>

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

}  // namespace kervo
