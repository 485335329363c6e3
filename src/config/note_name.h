#pragma once
// Note names as the configuration writes them: a letter A to G (either case), an
// optional '#', and an octave number; C2 is MIDI note 60.

#include <cstdint>
#include <string>
#include <string_view>

namespace kervo {

// octave * 12 + the letter's note (C 36, D 38, E 40, F 41, G 43, A 45, B 47) + 1
// for '#'. The octave is read as atoi reads it, so "G" is octave 0 and "Eb2" is
// E0. -1 for a name that is no note, and for an octave so large that the note
// does not fit 16 bits.
int16_t parse_note_name(std::string_view text);

// The name parse_note_name reads back as `note`: "C2" is 60, "A#-1" 34.
std::string note_name(int note);

}  // namespace kervo
