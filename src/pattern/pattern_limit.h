#pragma once
// What the module says when a song needs more patterns than its format's
// order list holds: the song is cut at the limit, with a warning, and another
// that says how much of the song the module holds, how many notes it leaves
// out and which quantise fraction would hold them all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/console.h"
#include "base/settings.h"
#include "timeline/module_traits.h"
#include "timeline/timeline.h"

namespace kervo {

// Once `pattern_limit` patterns are made and the song goes on: the warnings.
// The song left out is the notes `due` in the next song row, less the
// `placed_early` of them that delays already put in the last row, the timeline
// rows from `rest` on, and what the analysis counted past the rows the reader
// stored.
void warn_of_pattern_limit(uint16_t pattern_limit, const Timeline& timeline, const NoteEvent* due,
                           const TimelineRow* rest, std::size_t placed_early, const ModuleTraits& traits,
                           const RunSettings& settings, const Console& console);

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
