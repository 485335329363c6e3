#pragma once
// Writes the whole module: MOD (modfmt 1) or MTM (modfmt 2).

#include <cstdint>
#include <string>

#include "arrange/sample_slots.h"
#include "config/configuration.h"
#include "base/console.h"
#include "base/settings.h"
#include "base/output_file.h"
#include "timeline/timeline.h"

namespace kervo {

// Writes `width` bytes: the text up to its end or its first zero byte, but no
// more than the width, then zero bytes to fill it.
void write_field(ModuleOutput& out, const char* text, std::size_t length, std::size_t width);
void write_zeros(ModuleOutput& out, std::size_t count);

// The timeline and slots are those the "Analyzing.." phase left. Every write and
// seek is checked (a failure throws the system error line).
void write_module(const Timeline& timeline, const SlotTable& slots, const Configuration& config,
                  const RunSettings& settings, ModuleOutput& out, const Console& console);

}  // namespace kervo
