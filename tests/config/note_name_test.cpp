#include "config/note_name.h"

#include <gtest/gtest.h>

#include <utility>

namespace kervo {
namespace {

TEST(NoteName, Values) {
    struct Case {
        const char* text;
        int16_t note;
    };
    const Case cases[] = {
        {"C2", 60}, {"c2", 60}, {"C#2", 61}, {"A2", 69}, {"B1", 59}, {"G", 43}, {"G#", 44},
        {"C-1", 24}, {"Eb2", 40},  // the octave text "b2" is no number: E0
        {"H2", -1}, {"", -1}, {"#2", -1}, {"2", -1}, {"C+3", 72}, {"G7", 127}, {"d#3x", 75},
        // Octaves whose note does not fit 16 bits are no notes rather than wrapped ones.
        {"C2727", 32760}, {"C2728", -1}, {"C99999999999", -1}, {"C-2733", -32760}, {"C-2734", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_note_name(c.text), c.note);
    }
}

TEST(NoteName, WritesWhatTheConfigurationReads) {
    const std::pair<int, const char*> cases[] = {{60, "C2"}, {69, "A2"}, {35, "B-1"}, {34, "A#-1"}, {24, "C-1"},
                                                 {0, "C-3"}, {127, "G7"}, {-5, "G-4"}, {36, "C0"}, {47, "B0"}};
    for (const auto& [note, name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(note_name(note), name);
        EXPECT_EQ(parse_note_name(note_name(note)), note);
    }
}

}  // namespace
}  // namespace kervo
