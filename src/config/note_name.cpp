/*
 * Converts note names to numbers and back, both counting from C0 = 36, so "C#1" parses to 49 and
 * 49 prints as "C#1".
 */
#include "config/note_name.h"

#include <limits>

#include "base/numbers.h"

namespace kervo {

int16_t parse_note_name(std::string_view text) {
    // Base notes of the letters A to G in octave 0.
    static constexpr int16_t kLetterNotes[7] = {45, 47, 36, 38, 40, 41, 43};
    if (text.empty()) return -1;
    char letter = text[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'G') return -1;
    const bool sharp = text.size() > 1 && text[1] == '#';
    bool overflow = false;
    // Without digits the octave is 0, so a bare "C" gives 36.
    const int64_t octave = leading_number(text.substr(sharp ? 2 : 1), &overflow);
    // Worked out in 64 bits so that a huge octave cannot wrap before the range check.
    const int64_t note = octave * 12 + kLetterNotes[letter - 'A'] + (sharp ? 1 : 0);
    if (overflow || note < std::numeric_limits<int16_t>::min() || note > std::numeric_limits<int16_t>::max()) {
        return -1;
    }
    return static_cast<int16_t>(note);
}

std::string note_name(int note) {
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // C0 is note 36: the octave counts from there, downwards too.
    const int from_c0 = note - 36;
    // Division truncates towards zero, so negative distances need rounding down to keep the name
    // index in 0..11: note 35 is -1 from C0, giving octave -1 and index 11, "B-1".
    const int octave = from_c0 >= 0 ? from_c0 / 12 : -((-from_c0 + 11) / 12);
    return kNames[from_c0 - octave * 12] + std::to_string(octave);
}

}  // namespace kervo
