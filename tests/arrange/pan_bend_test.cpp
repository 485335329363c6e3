#include "arrange/pan_bend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "arrange/note_play.h"
#include "support/midi_builder.h"
#include "support/midi_reading.h"

namespace kervo {
namespace {

using testing::MidiBuilder;

// The bend a note starts with is its channel's at the end of the note-on's
// tick, whatever order the tick's events come in; a later tick, or another
// channel, changes nothing for it.
TEST(PanAndBendAnalysis, TheBendANoteStartsWith) {
    struct Case {
        const char* what;
        std::function<void(MidiBuilder&)> song;  // one note on channel 0, note 60
        double cents;                             // the bend the note should start with
    };
    const auto wheel_cents = [](int wheel, int range_semitones) {
        return (wheel - 8192) * (100.0 * range_semitones) / 8192.0;
    };
    const Case cases[] = {
        {"no wheel", [](MidiBuilder& m) { m.on(0, 0, 60, 100); }, 0},
        {"the wheel before the note", [](MidiBuilder& m) { m.pitch_wheel(0, 0, 16383).on(0, 0, 60, 100); },
         wheel_cents(16383, 2)},
        {"the wheel after the note-on, in its tick",
         [](MidiBuilder& m) { m.on(0, 0, 60, 100).pitch_wheel(0, 0, 16383); }, wheel_cents(16383, 2)},
        {"the wheel a tick after the note-on", [](MidiBuilder& m) { m.on(0, 0, 60, 100).pitch_wheel(1, 0, 16383); },
         0},
        {"the range after the wheel, in the note's tick",
         [](MidiBuilder& m) { m.pitch_wheel(0, 0, 8192 + 4096).on(0, 0, 60, 100).bend_range(0, 0, 12); },
         wheel_cents(8192 + 4096, 12)},
        {"the range while the wheel is centred, the wheel later",
         [](MidiBuilder& m) { m.bend_range(0, 0, 12).pitch_wheel(10, 0, 8192 - 2048).on(0, 0, 60, 100); },
         wheel_cents(8192 - 2048, 12)},
        {"the range in a later tick, the wheel off centre",
         [](MidiBuilder& m) { m.pitch_wheel(0, 0, 8192 + 4096).bend_range(10, 0, 12).on(0, 0, 60, 100); },
         wheel_cents(8192 + 4096, 12)},
        {"Reset All Controllers in a later tick",
         [](MidiBuilder& m) { m.pitch_wheel(0, 0, 16383).controller(7, 0, 121, 0).on(0, 0, 60, 100); }, 0},
        {"Reset All Controllers after the wheel",
         [](MidiBuilder& m) { m.pitch_wheel(0, 0, 16383).controller(0, 0, 121, 0).on(0, 0, 60, 100); }, 0},
        {"the wheel back at centre in a later tick",
         [](MidiBuilder& m) { m.pitch_wheel(0, 0, 16383).pitch_wheel(5, 0, 8192).on(0, 0, 60, 100); }, 0},
        {"another channel's wheel", [](MidiBuilder& m) { m.pitch_wheel(0, 1, 0).on(0, 0, 60, 100); }, 0},
        {"the wheel moved and back within the tick",
         [](MidiBuilder& m) { m.pitch_wheel(3, 0, 0).on(0, 0, 60, 100).pitch_wheel(0, 0, 8192 + 1024); },
         wheel_cents(8192 + 1024, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiBuilder m;
        m.format(0).division(96).track();
        c.song(m);
        m.off(96, 0, 60).end_of_track(0);
        RunSettings settings;
        settings.bend = 1;
        testing::MidiRead read = testing::read_midi(m, settings);
        ASSERT_TRUE(read.accepted) << read.err;
        Timeline& timeline = *read.timeline;
        follow_performance(timeline, settings);
        SlotTable slots;
        slots.traits = module_traits(settings);
        follow_pan_and_bend(timeline, settings, slots);
        ASSERT_EQ(timeline.plays.placements.size(), 1u);
        const NotePlacement& placement = timeline.plays.placements[0];
        EXPECT_EQ(placement.start_bend, static_cast<float>(c.cents));
        EXPECT_EQ(placement.bend_semitones, std::lround(static_cast<float>(c.cents) / 100.0));
    }
}

}  // namespace
}  // namespace kervo
