#include "arrange/channel_controls.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kervo {
namespace {

TEST(ChannelControls, PanAndTheWheelThroughItsRange) {
    ChannelControls c;
    EXPECT_EQ(c.pan(), 64);
    EXPECT_EQ(c.bend_cents(), 0.0);
    c.controller(kControllerPan, 127);
    c.wheel(0);
    EXPECT_EQ(c.pan(), 127);
    EXPECT_DOUBLE_EQ(c.bend_cents(), -200.0);  // two semitones until the song sets a range
    c.wheel(16383);
    EXPECT_NEAR(c.bend_cents(), 200.0, 0.03);

    // Registered parameter 0 with 12 semitones and 50 cents.
    for (auto [number, value] : {std::pair{101, 0}, {100, 0}, {6, 12}, {38, 50}})
        c.controller(static_cast<uint8_t>(number), static_cast<uint8_t>(value));
    c.wheel(8192 + 4096);
    EXPECT_DOUBLE_EQ(c.bend_cents(), 625.0);

    c.controller(kControllerModulation, 200);
    EXPECT_EQ(c.modulation(), 200 & 0x7F);

    // Reset All Controllers: the wheel to centre, the modulation wheel to 0,
    // pan and range kept, and no parameter chosen any more, so that data
    // entry changes nothing.
    c.reset_all();
    EXPECT_EQ(c.bend_cents(), 0.0);
    EXPECT_EQ(c.modulation(), 0);
    EXPECT_EQ(c.pan(), 127);
    c.controller(6, 1);
    c.wheel(0);
    EXPECT_DOUBLE_EQ(c.bend_cents(), -1250.0);
}

TEST(ChannelControls, DataEntryCountsOnlyForTheBendRange) {
    struct Case {
        int coarse, fine;
        double cents;  // the bend with the wheel at its lowest after data entry 7
    };
    const Case cases[] = {{0, 0, -700}, {0, 1, -200}, {1, 0, -200}, {127, 127, -200}, {-1, -1, -200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.coarse) + " " + std::to_string(c.fine));
        ChannelControls controls;
        if (c.coarse >= 0) controls.controller(101, static_cast<uint8_t>(c.coarse));
        if (c.fine >= 0) controls.controller(100, static_cast<uint8_t>(c.fine));
        controls.controller(6, 7);
        controls.wheel(0);
        EXPECT_DOUBLE_EQ(controls.bend_cents(), c.cents);
    }
}

}  // namespace
}  // namespace kervo
