#include "pattern/limit_advice.h"

#include <algorithm>

#include "pattern/cells.h"
#include "timeline/module_traits.h"

namespace kervo {

std::string xm_patterns_advice(uint64_t end_tick, uint16_t ticks_per_row, uint16_t pattern_limit) {
    const ModuleTraits xm = xm_traits();
    if (pattern_limit >= xm.patterns) return "";
    const uint64_t ticks = std::max<uint16_t>(ticks_per_row, 1);
    // The song's last row is the one whose window holds its end, as for the fractions.
    if ((end_tick + (ticks >> 1)) / ticks >= uint64_t{xm.song_rows()}) return "";
    return "; XM's " + std::to_string(xm.patterns) + " patterns (a \"modfmt 3\" line) hold all of it";
}

}  // namespace kervo
