#include "config/note_name.h"

#include <limits>

#include "driver/numbers.h"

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
    const int64_t octave = leading_number(text.substr(sharp ? 2 : 1), &overflow);
    const int64_t note = octave * 12 + kLetterNotes[letter - 'A'] + (sharp ? 1 : 0);
    if (overflow || note < std::numeric_limits<int16_t>::min() || note > std::numeric_limits<int16_t>::max()) {
        return -1;
    }
    return static_cast<int16_t>(note);
}

}  // namespace kervo
