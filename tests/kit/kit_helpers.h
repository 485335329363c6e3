#pragma once
// Synthetic sounds the kit tests share.

#include <cmath>
#include <cstdint>
#include <vector>

namespace kervo::testing {

// `count` frames of a sine with `period` frames per cycle, at 3/4 of full scale.
inline std::vector<int16_t> sine_frames(std::size_t count, double period) {
    std::vector<int16_t> frames(count);
    for (std::size_t i = 0; i < count; ++i)
        frames[i] = static_cast<int16_t>(std::lround(24000.0 * std::sin(2 * M_PI * static_cast<double>(i) / period)));
    return frames;
}

}  // namespace kervo::testing
