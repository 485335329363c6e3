#pragma once
// The first byte of a MIDI fuzz input picks the run settings the reader sees,
// so that one corpus covers the quantise fractions, drum channels and flags
// that change how a file is read (0 gives the defaults).

#include <array>
#include <cstdint>

#include "base/settings.h"

namespace kervo::fuzz {

inline void apply_settings_byte(uint8_t byte, RunSettings& settings) {
    // Every value parse_fraction can hand out is possible, the hostile ones included.
    constexpr std::array<int16_t, 8> kFractions{16, 9, 1, 3, 32767, -1, -32768, 2};
    constexpr std::array<uint8_t, 4> kDrumChannels{9, 0, 255, 15};
    settings.fract = kFractions[byte & 7];
    settings.nocopy = (byte >> 3) & 1;
    settings.stats = (byte >> 4) & 1;
    settings.quiet = (byte >> 5) & 1;
    settings.drumch = kDrumChannels[byte >> 6];
}

}  // namespace kervo::fuzz
