#pragma once
// Turning a sample's rate and the note it was recorded at into the base note and
// finetune that make it sound at the right pitch in the module.

#include <cstdint>

#include "config/configuration.h"
#include "samples/reference_rate.h"

namespace kervo {

// Sets base_note and finetune from `note` (the MIDI note the sample sounds at its
// own rate) and the instrument's rate. m = 12 * log2(kReferenceRate / rate) is how many
// semitones higher the sample sounds at the reference rate; base_note takes its
// whole part and finetune the rest in eighths of a semitone, with the sign that
// cancels it (a positive finetune raises the pitch in players).
void tune_instrument(Instrument& instrument, int16_t note);

}  // namespace kervo
