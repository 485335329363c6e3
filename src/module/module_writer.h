#pragma once
// Writes the whole module in the format the settings ask for: MOD (modfmt 1,
// mod_format.h), MTM (modfmt 2, mtm_format.h) or XM (modfmt 3, xm_format.h).

#include <cstdint>

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/output_file.h"
#include "base/settings.h"
#include "timeline/timeline.h"

namespace kervo {

// The song rows a module of the settings' format holds: what the pattern
// generator can fill before it stops at the pattern limit. The MIDI reader
// stores no more of the song than that (Timeline::row_capacity).
uint32_t module_row_capacity(const RunSettings& settings);

// The timeline and slots are those the "Analyzing.." phase left. Every write and
// seek is checked (a failure throws the system error line).
void write_module(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
                  ModuleOutput& out, const Console& console);

}  // namespace kervo
