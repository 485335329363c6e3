#pragma once
// The pieces of the "Analyzing.." phase that tests can drive on their own.
// analyze_timeline (sample_slots.h) calls reset_sample_slots, then walks the
// timeline once: every
// row's time and note's duration become rows, and every note gets its
// instrument, module pitch (fit_pitch), volume (module_volume, timeline.h) and slot
// (named by name_slot when first taken).

#include <cstdint>
#include <string_view>

#include "arrange/sample_slots.h"

namespace kervo {

// Frees every slot ("%02d: --", volume 0, no instrument), empties the table
// and keeps the module's traits, which give the allowed pitch range.
void reset_sample_slots(SlotTable& slots, const ModuleTraits& traits);

// "%02d: " and at most 18 characters of the instrument's name; a name of 18 or
// more characters fills all 22 bytes with no terminating zero.
void name_slot(SampleSlot& slot, int number, std::string_view instrument_name);
void name_slot(std::array<char, 22>& name, int number, std::string_view instrument_name);

// The module pitch forced into the traits' pitch_low <= p < pitch_high as
// `rgmode` says (0 clamp, 1 drop, 2 fold by octaves), or kDroppedNote.
// Counts every pitch found outside the range in `out_of_range`. The pitch is
// taken wider than 16 bits so that a wild base note cannot wrap it into range.
int16_t fit_pitch(int32_t pitch, const SlotTable& slots, const RunSettings& settings,
                  uint32_t& out_of_range);


}  // namespace kervo
