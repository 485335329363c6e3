#pragma once
// Synthetic sounds and bank reading that the kit tests share.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "base/console.h"
#include "kit/soundfont.h"
#include "samples/sample_files.h"

namespace kervo::testing {

// The bank's structure, read as kervo-kit reads it (a file that cannot be opened
// reads as no SoundFont).
inline kit::SoundFont read_bank(const std::string& path, const Console& console) {
    SampleFile file(path);
    return kit::read_soundfont(file, path, console);
}

// `count` frames of a sine with `period` frames per cycle, at 3/4 of full scale.
inline std::vector<int16_t> sine_frames(std::size_t count, double period) {
    std::vector<int16_t> frames(count);
    for (std::size_t i = 0; i < count; ++i)
        frames[i] = static_cast<int16_t>(std::lround(24000.0 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / period)));
    return frames;
}

}  // namespace kervo::testing
