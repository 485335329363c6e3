#pragma once
// Reading a Standard MIDI File (formats 0 and 1, ticks per quarter note) into
// the quantised timeline.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/settings.h"
#include "timeline/timeline.h"

namespace kervo {

// The first four bytes of every Standard MIDI File.
inline constexpr std::string_view kMidiFileTag = "MThd";

// Reads the file into `timeline`: rows linked from timeline.first, and
// division, ticks_per_row, half_row and default_tempo filled. Returns false
// when the file is refused (the caller then says "Not a legal MIDI file");
// notices framed by "**" go to standard output first. Throws Fatal for a
// failed open, read or seek on a track, and for a division and quantise
// fraction that give no usable row length.
bool read_midi_file(const std::string& path, const RunSettings& settings, const Console& console,
                    Timeline& timeline);

// MIDI ticks per row for `division` ticks per quarter note and the quantise
// fraction `fract` (an odd fract means triplets of fract - 1). Worked in 32 bits,
// so divisions of 8192 and more get their true value. Nothing when the result
// is below 1 (fract 1, 0 or negative, a fraction finer than the division
// allows, division 0) or does not fit the timeline's 16 bits.
std::optional<uint16_t> ticks_per_row_for(int16_t division, int16_t fract);

// The quantise fractions that the pattern limit's advice may name: the note
// values 2, 4, 8 ... 16384 and their triplets (3 is 2t, 5 is 4t, ...), finest
// last.
constexpr std::array<int16_t, 28> kAdvisedFractions = [] {
    std::array<int16_t, 28> fractions{};
    std::size_t i = 0;
    for (int32_t value = 2; value <= 0x4000; value *= 2) {
        fractions[i++] = static_cast<int16_t>(value);
        fractions[i++] = static_cast<int16_t>(value + 1);
    }
    return fractions;
}();

}  // namespace kervo
