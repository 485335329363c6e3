#pragma once
// The sustain pedal: notes released while their channel's pedal is down sound
// on until it comes up.

#include "base/settings.h"
#include "timeline/timeline.h"

namespace kervo {

// Lengthens, in ticks, every melodic note whose note-off came while its MIDI
// channel's sustain pedal (controller 64 at 64 or more) was down: it ends in
// the row of the pedal's release, of the next note-on of the same key on that
// channel, or of the song's end, whichever comes first. Reset All Controllers
// (121) lifts the pedal. Drum notes keep their length. Reads
// timeline.performance, so it runs before the lengths become rows.
void apply_sustain(Timeline& timeline, const RunSettings& settings);

}  // namespace kervo
