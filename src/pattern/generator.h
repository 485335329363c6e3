#pragma once
// The pattern generator: walks the analysed timeline row by row, gives every
// note a channel, ends notes with cuts, turns tempo changes into speed and BPM
// effects, and hands every finished pattern to a sink.

#include <cstdint>

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/settings.h"
#include "pattern/cells.h"
#include "pattern/pattern_limit.h"  // fraction_holding, fraction_text
#include "timeline/timeline.h"

namespace kervo {

// Hands every pattern of the song to `sink` and returns their number,
// 1..pattern_limit (the most that the module format's order list holds): a
// song that needs more is cut there with a warning through
// console.emit_message, and another that says how much of the song the module
// holds, how many notes it leaves out and which quantise fraction would hold
// them. With -s, the number of dropped notes goes to console.out, and with
// `delay` also how far the notes start from their MIDI time.
uint16_t generate_patterns(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
                           uint16_t pattern_limit, PatternSink& sink, const Console& console);

}  // namespace kervo
