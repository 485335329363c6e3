#pragma once
// The module's sample slots, handed out
// first come first served by the "Analyzing.." phase, and the phase itself.

#include <array>
#include <cstdint>

#include "config/configuration.h"
#include "base/console.h"
#include "base/settings.h"
#include "timeline/module_traits.h"
#include "timeline/timeline.h"

namespace kervo {

constexpr int kSlotCount = 31;

struct SampleSlot {
    // "%02d: --" while free, "%02d: " and the instrument's name once assigned;
    // a long name fills all 22 bytes with no terminating zero.
    std::array<char, 22> name{};
    int8_t default_volume = 0;        // 0 while free, kMaxVolume once assigned
    Instrument* instrument = nullptr;  // null while free
};

struct SlotTable {
    std::array<SampleSlot, kSlotCount> slots{};
    uint16_t used_slots = 0;  // slots 0..used_slots-1 are exactly the used ones
    int16_t pitch_low = kPitchLow;  // allowed pitches: pitch_low <= p < pitch_high
    int16_t pitch_high = kPitchHigh;
    // What the module can hold; its pitch range is the one above.
    ModuleTraits traits;
};

// The whole "Analyzing.." phase: with `sustain` lengthens the notes the pedal
// holds, then chooses instrument, pitch, volume and slot of every note and
// converts times and durations from ticks to rows, in one walk; with `stats`
// it prints how many pitches fell outside the range. `traits` say what the
// module can hold (module_traits.h); the table keeps them for the later phases.
void analyze_timeline(Timeline& timeline, Configuration& config, const RunSettings& settings,
                      const ModuleTraits& traits, SlotTable& slots, const Console& console);

}  // namespace kervo
