#pragma once
// How the effect column moves a sounding note's pitch, as the players count
// it: in Amiga periods (MOD and MTM; a larger period is a lower pitch) or in
// XM's linear table, 1/64 semitone a unit. The pattern generator asks here
// which one effect of a cell brings a note nearest the pitch its song bends
// it to, and where that leaves the note.
//
// Measured by rendering in libopenmpt 0.6.9, libxmp 4.5 and libmikmod 3.3
// alike: 1xx and 2xx move the pitch by xx units on every tick of the row
// after its first (in XM by 4 xx), E1x and E2x by x units once (in XM by
// 4 x, X1x and X2x by x), also in the row of the note itself; a slide lasts
// until the channel's next note, and no player stops it at ProTracker's
// limits of periods 113 and 856. In XM a parameter of 0 repeats the last
// one, so none is ever written. E5x in a cell with a note plays the note at
// that finetune in MOD (libmikmod's steps are up to 7 cents off the others');
// libopenmpt gets it wrong in MTM (another sign, and it stays for later
// notes) and libmikmod in XM, so there the fine slides do its work. XM's
// extra-fine X1x and X2x are left out: E1x and E2x already come within 3.2
// cents there, and every effect then keeps to ProTracker's sixteen commands.

#include <array>
#include <cstdint>

#include "timeline/module_traits.h"

namespace kervo {

// Amiga period at finetune 0 of each module pitch 0..127 (timeline.h): the
// values ProTracker's table holds for the five octaves of pitches 36..95.
// Pitch 0 is no note; other pitches outside the five octaves take the ends.
extern const std::array<uint16_t, 128> kAmigaPeriods;

// The period of a module pitch at a finetune of `eighths` of a semitone
// (-8..7, as a sample's finetune or E5x gives it): the table's at 0, else
// the table's scaled and rounded as trackers' finetune tables are.
int amiga_period(int pitch, int eighths);

// The distance in cents from pitch `b` to pitch `a` given as periods.
double period_cents(double a, double b);

struct SlideChoice {
    uint16_t effect = 0;       // an effect word, 0 for none
    int32_t position = 0;      // where the note's pitch then stands, in its units
    double error_cents = 0;    // how far from the target, absolute
};

// The one effect (or none) that brings a note standing at `position` nearest
// `target` (in the same units) by the end of a row of `speed` ticks; on
// equal distances none before a fine slide before a coarse one. Linear
// positions are units above the note's own pitch.
SlideChoice choose_slide(PitchUnits units, int32_t position, double target, int speed);

// MOD: the E5x (or none) that starts a note of module pitch `pitch` nearest
// the period `target`, with the period it then plays at. Without an effect
// the note plays at its sample's finetune, `sample_eighths`, which an E5x
// replaces; on equal distances no effect wins.
SlideChoice choose_finetune(int pitch, int sample_eighths, double target);

}  // namespace kervo
