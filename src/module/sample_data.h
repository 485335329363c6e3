#pragma once
// The sample data that ends every module, with its progress line.

#include <array>
#include <cstdint>

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/output_file.h"
#include "base/settings.h"

namespace kervo {

enum class SampleSigns { kSigned, kUnsigned };

// Appends the sound of every used slot at the end of `out`, in slot order,
// printing "Writing N samples: " and a dot per sample unless quiet. Returns
// each slot's length in 16-bit words (every copy holds an even number of
// bytes); 0 for the free slots.
std::array<uint16_t, kSlotCount> write_sample_data(const SlotTable& slots, SampleSigns signs,
                                                   const RunSettings& settings, ModuleOutput& out,
                                                   const Console& console);

}  // namespace kervo
