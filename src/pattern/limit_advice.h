#pragma once
// What the pattern limit's warning advises beside a quantise fraction.

#include <cstdint>
#include <string>

namespace kervo {

// "; XM's 256 patterns (a "modfmt 3" line) hold all of it" when the module is
// of a format with fewer patterns and XM's would hold a song that ends at
// `end_tick` with rows of `ticks_per_row` ticks; "" otherwise.
std::string xm_patterns_advice(uint64_t end_tick, uint16_t ticks_per_row, uint16_t pattern_limit);

}  // namespace kervo
