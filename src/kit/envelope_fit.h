#pragma once
// The `envelope` and `autovibrato` lines a kit writes: a zone's own, and for a
// key whose preset sounds several zones at once, the one line that follows the
// loudness of them all, since a module plays one sample for a note.

#include <optional>
#include <vector>

#include "config/configuration.h"
#include "kit/zones.h"

namespace kervo::kit {

// The lines of a zone's volume envelope and vibrato LFO, for a sample that
// serves around `key` (the key scaling of the hold and decay is taken there);
// no vibrato line where the LFO leaves the pitch alone.
VolumeEnvelope envelope_line(const PlayedZone::Shape& shape, int key);
std::optional<AutoVibrato> vibrato_line(const PlayedZone::Shape& shape);
bool same_line(const VolumeEnvelope& a, const VolumeEnvelope& b);

// One zone of those a key sounds, with its share of the loudness: its power
// while held at full envelope (the sample's mean square, less the zone's
// attenuation), in any unit the layers share. The recordings' own swells are
// left out: weighing them in (each layer's loudness course in its first two
// seconds, the played sample's divided out) followed FluidSynth's rendering
// of TimGM6mb's strings worse, 8.2 dB against 5.7 at key 60.
struct SoundingLayer {
    PlayedZone::Shape shape;
    double power = 1.0;
};

// The line whose rise, fall and release come nearest, in decibels, to the
// sum of the layers' power as a SoundFont player sounds them together, for
// notes held and notes released early; the first layer is the one whose
// sample the module plays. `release_after_sustain`: the release is fitted
// as XM's key-off plays it, after the rest of the decay (released_line_db
// says why even where the converter steps the release). Layers whose lines
// agree (a stereo pair's halves) give that line unchanged.
VolumeEnvelope layered_envelope(const std::vector<SoundingLayer>& layers, int key, bool release_after_sustain);

}  // namespace kervo::kit
