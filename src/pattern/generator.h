#pragma once
// The pattern generator: walks the analysed timeline row by row, gives every
// note a channel, ends notes with cuts, turns tempo changes into speed and BPM
// effects, and hands every finished pattern to a sink.

#include <cstdint>
#include <optional>
#include <string>

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/settings.h"
#include "pattern/cells.h"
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

// The quantise fraction, of the note values 2, 4, 8, ... and their triplets,
// whose rows hold a song that ends at `end_tick` in `pattern_limit` patterns,
// worked out with the MIDI reader's row arithmetic: of those that `errors`
// measured, the one that keeps the note-ons nearest their times, then the
// finest rows (a plain value before a triplet of the same row length); nothing
// when even the coarsest does not hold the song.
std::optional<int16_t> fraction_holding(int16_t division, uint64_t end_tick, uint16_t pattern_limit,
                                        const StartErrors* errors = nullptr);

// A fraction as -f and the fract line write it: "8", or "8t" for triplets (9).
std::string fraction_text(int16_t fract);

}  // namespace kervo
