#include "config/tuning.h"

#include <gtest/gtest.h>

namespace kervo {
namespace {

struct Case {
    uint32_t rate;
    int16_t note;
    int16_t base_note;
    int16_t finetune;
};

void expect_tuning(const Case& c) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate << ", note " << c.note);
    Instrument instrument;
    instrument.rate = c.rate;
    tune_instrument(instrument, c.note);
    EXPECT_EQ(instrument.base_note, c.base_note);
    EXPECT_EQ(instrument.finetune, c.finetune);
}

// The finetune cancels what the whole base note leaves over, so its sign is the
// opposite of the offset's fractional part.
TEST(Tuning, WorkedValuesForC2) {
    const Case cases[] = {
        {8000, 60, 60, -4}, {8287, 60, 60, 0},   {8363, 60, 60, 1},  {11025, 60, 56, 7},
        {16000, 60, 49, 3}, {22050, 60, 44, 7},  {44100, 60, 32, 7},
    };
    for (const auto& c : cases) expect_tuning(c);
}

TEST(Tuning, WholeRatesAndUnusualOnes) {
    const Case cases[] = {
        {96000, 60, 18, 3},      // not cut to 30464 Hz, which would give 38 and 4
        {1000000, 60, -22, 7},   // a VOC with time constant 255
        {0, 60, 60, 0},          // no rate: tuned as 8287 Hz
        {0, 69, 69, 0},
        {11025, 69, 65, 7},      // the note shifts the base note only
        {1, 60, 216, -1},
        {9000, 0, -2, 3},        // would be -1, the mark of an untuned instrument
    };
    for (const auto& c : cases) expect_tuning(c);
}

TEST(Tuning, RetuningReplacesTheEarlierValues) {
    Instrument instrument;
    instrument.rate = 11025;
    tune_instrument(instrument, 60);
    tune_instrument(instrument, 72);
    EXPECT_EQ(instrument.base_note, 68);
    EXPECT_EQ(instrument.finetune, 7);
}

}  // namespace
}  // namespace kervo
