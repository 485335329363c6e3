#pragma once
// Where each note stands between left and right, how the pitch wheel bends it
// and how deep the modulation wheel makes it vibrate: the analysis's part for
// `pan`, `bend` and `vibrato`.

#include "arrange/sample_slots.h"
#include "base/settings.h"
#include "timeline/timeline.h"

namespace kervo {

// Fills the pan and bend parts of timeline.plays from timeline.performance,
// after follow_performance has made a play for every note that sounds: with
// `pan` each note's pan at its note-on (controller 10, centre until a song sets
// it) and its channel's later changes; with `bend` each melodic note's bend at
// its note-on (the wheel times its range, registered parameter 0, 2 semitones
// until set; Reset All Controllers re-centres the wheel and keeps the range)
// and the bend's later changes. A bent note's pitch moves by the nearest whole
// semitones of its bend where the format's pitch range holds the result; the
// rest, and every later change, the pattern generator plays as finetune and
// slides. With `vibrato` each melodic note's modulation wheel (controller 1,
// 0 until a song moves it and after Reset All Controllers) at its note-on and
// its later changes, for the pattern generator's vibrato. Drum notes ignore
// both wheels: a drum's pitch is its sound. Where every note starts at its
// sample's pan (XM), each instrument's pan becomes the one most of its notes
// start at.
void follow_pan_and_bend(Timeline& timeline, const RunSettings& settings, SlotTable& slots);

}  // namespace kervo
