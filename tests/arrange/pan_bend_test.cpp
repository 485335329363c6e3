#include "arrange/pan_bend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "arrange/note_play.h"
#include "support/midi_builder.h"
#include "support/midi_reading.h"

namespace kervo {
namespace {

using testing::MidiBuilder;

// The placement of the one note (channel 0, note 60) that `song` adds to,
// after the analysis's two passes over the performance log; null when the
// song cannot be read.
struct Analysed {
    std::unique_ptr<Timeline> timeline;
    const NotePlacement* placement = nullptr;
};
Analysed place_the_note(const std::function<void(MidiBuilder&)>& song, bool pan, bool bend, bool vibrato = false) {
    MidiBuilder m;
    m.format(0).division(96).track();
    song(m);
    m.off(96, 0, 60).end_of_track(0);
    RunSettings settings;
    settings.pan = pan ? 1 : 0;
    settings.bend = bend ? 1 : 0;
    settings.vibrato = vibrato ? 1 : 0;
    testing::MidiRead read = testing::read_midi(m, settings);
    Analysed analysed{std::move(read.timeline), nullptr};
    if (!read.accepted) return analysed;
    follow_performance(*analysed.timeline, settings);
    SlotTable slots;
    slots.traits = module_traits(settings);
    follow_pan_and_bend(*analysed.timeline, settings, slots);
    if (analysed.timeline->plays.placements.size() == 1) analysed.placement = &analysed.timeline->plays.placements[0];
    return analysed;
}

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
        const Analysed analysed = place_the_note(c.song, false, true);
        ASSERT_NE(analysed.placement, nullptr);
        EXPECT_EQ(analysed.placement->start_bend, static_cast<float>(c.cents));
        EXPECT_EQ(analysed.placement->bend_semitones, std::lround(static_cast<float>(c.cents) / 100.0));
    }
}

// The pan a note starts with is its channel's at the end of the note-on's
// tick, and the channel's changes it follows are those after that tick.
TEST(PanAndBendAnalysis, ThePanANoteStartsWith) {
    struct Case {
        const char* what;
        std::function<void(MidiBuilder&)> song;  // one note on channel 0, note 60
        int pan;                                  // the pan it should start at
        uint32_t changes_before;                  // the channel's changes up to its tick
    };
    const Case cases[] = {
        {"no pan", [](MidiBuilder& m) { m.on(0, 0, 60, 100); }, 64, 0},
        {"panned before", [](MidiBuilder& m) { m.controller(0, 0, 10, 20).on(0, 0, 60, 100); }, 20, 1},
        {"panned after the note-on, in its tick",
         [](MidiBuilder& m) { m.on(0, 0, 60, 100).controller(0, 0, 10, 100); }, 100, 1},
        {"panned a tick after the note-on",
         [](MidiBuilder& m) { m.on(0, 0, 60, 100).controller(1, 0, 10, 100); }, 64, 0},
        {"panned twice before, once in a tick of its own",
         [](MidiBuilder& m) {
             m.controller(0, 0, 10, 0).controller(4, 0, 10, 127).controller(0, 0, 10, 90).on(0, 0, 60, 100);
         },
         90, 2},
        {"the same pan again", [](MidiBuilder& m) { m.controller(0, 0, 10, 64).on(3, 0, 60, 100); }, 64, 0},
        {"another channel panned", [](MidiBuilder& m) { m.controller(0, 1, 10, 0).on(0, 0, 60, 100); }, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Analysed analysed = place_the_note(c.song, true, false);
        ASSERT_NE(analysed.placement, nullptr);
        EXPECT_EQ(analysed.placement->start_pan, c.pan);
        EXPECT_EQ(analysed.placement->pan_begin, c.changes_before);
    }
}

// The modulation wheel a note starts with is its channel's at the end of the
// note-on's tick; Reset All Controllers brings it to 0, and the changes the
// note follows are those after that tick.
TEST(PanAndBendAnalysis, TheModulationANoteStartsWith) {
    struct Case {
        const char* what;
        std::function<void(MidiBuilder&)> song;  // one note on channel 0, note 60
        int wheel;                                // the wheel it should start with
        uint32_t changes_before;                  // the channel's changes up to its tick
        std::size_t changes;                      // all the channel's changes
    };
    const Case cases[] = {
        {"no wheel", [](MidiBuilder& m) { m.on(0, 0, 60, 100); }, 0, 0, 0},
        {"the wheel before the note", [](MidiBuilder& m) { m.controller(0, 0, 1, 100).on(5, 0, 60, 100); }, 100, 1,
         1},
        {"the wheel after the note-on, in its tick",
         [](MidiBuilder& m) { m.on(0, 0, 60, 100).controller(0, 0, 1, 127); }, 127, 1, 1},
        {"the wheel a tick after the note-on", [](MidiBuilder& m) { m.on(0, 0, 60, 100).controller(1, 0, 1, 90); },
         0, 0, 1},
        {"Reset All Controllers after the wheel",
         [](MidiBuilder& m) { m.controller(0, 0, 1, 127).controller(3, 0, 121, 0).on(0, 0, 60, 100); }, 0, 2, 2},
        {"Reset All Controllers while the wheel rests", [](MidiBuilder& m) {
             m.controller(0, 0, 121, 0).on(0, 0, 60, 100);
         }, 0, 0, 0},
        {"another channel's wheel", [](MidiBuilder& m) { m.controller(0, 1, 1, 127).on(0, 0, 60, 100); }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Analysed analysed = place_the_note(c.song, false, false, true);
        ASSERT_NE(analysed.placement, nullptr);
        EXPECT_EQ(analysed.placement->start_modulation, c.wheel);
        EXPECT_EQ(analysed.placement->modulation_begin, c.changes_before);
        EXPECT_EQ(analysed.timeline->plays.modulations[0].size(), c.changes);
    }
    // Without the keyword the reader keeps no modulation wheel at all.
    const Analysed plain = place_the_note([](MidiBuilder& m) { m.controller(0, 0, 1, 127).on(0, 0, 60, 100); },
                                          true, true, false);
    ASSERT_NE(plain.placement, nullptr);
    EXPECT_EQ(plain.placement->start_modulation, 0);
    EXPECT_TRUE(plain.timeline->plays.modulations[0].empty());
}

}  // namespace
}  // namespace kervo
