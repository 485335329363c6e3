#pragma once
// The pattern generator: walks the analysed timeline row by row, gives every
// note a channel, ends notes with cuts, turns tempo changes into speed and BPM
// effects, and hands every finished pattern to a sink.

#include <cstdint>

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/settings.h"
#include "pattern/cells.h"
#include "timeline/timeline.h"

namespace kervo {

// Hands every pattern of the song to `sink` and returns their number,
// 1..kMaxPatterns: a song that needs more is cut there with a warning through
// console.emit_message. With -s, the number of dropped notes goes to console.out.
uint16_t generate_patterns(const Timeline& timeline, const SlotTable& slots,
                           const RunSettings& settings, PatternSink& sink, const Console& console);

}  // namespace kervo
