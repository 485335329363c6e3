#pragma once
// How each note plays beyond its row: its MIDI channel, key and exact start,
// and with `expression` its volume from velocity, channel volume and
// expression, and the volume changes while it sounds.

#include "base/settings.h"
#include "timeline/timeline.h"

namespace kervo {

// Fills timeline.plays from timeline.performance for every note that plays
// (not dropped). With `expression` each note's volume (its velocity field)
// becomes 64 * g / g_max, at least 1, where g is the product of (v / 127)^2
// over its velocity and its channel's controllers 7 and 11 at its start (100
// and 127 until a song sets them; Reset All Controllers brings 11 back to
// 127), and g_max the largest g of any note at any time; later changes of 7
// or 11 while the note sounds become its swells. Runs after the analysis has
// turned times and lengths into rows. `loudest_past_module`: the largest g of
// the notes past the module's rows that play (SongTail).
void follow_performance(Timeline& timeline, const RunSettings& settings, double loudest_past_module = 0);

// The module volume of a gain g (0..1) against the song's loudest g_max.
uint8_t volume_of_gain(double gain, double loudest);

}  // namespace kervo
