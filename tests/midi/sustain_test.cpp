// The sustain pedal holds released notes to the row of its release, of the
// key's next strike, or of the song's end; drum notes and notes released with
// the pedal up keep their lengths.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/midi_builder.h"
#include "support/midi_reading.h"

namespace kervo {
namespace {

using testing::dump_timeline;
using testing::MidiBuilder;
using testing::read_midi;

// 96 ticks a quarter note, 24 a row. The song: whatever `events` add to the one
// track, which ends at tick 960 (row 40) unless they end it later.
std::string sustained(const std::function<void(MidiBuilder&)>& events, bool sustain = true) {
    MidiBuilder midi;
    // The callback appends to this one track, so its events stay in file order and each delta
    // counts from the event before.
    midi.format(0).division(96).track();
    events(midi);
    RunSettings settings;
    settings.sustain = sustain ? 1 : 0;
    // The reader follows the pedal as it reads.
    auto read = read_midi(midi, settings);
    // EXPECT and not ASSERT, which works only in functions returning void.
    EXPECT_TRUE(read.accepted);
    return dump_timeline(*read.timeline);
}

TEST(Sustain, ReleasedNotesWaitForThePedal) {
    struct Case {
        const char* name;
        std::function<void(MidiBuilder&)> events;
        std::string timeline;
    };
    // Each line gives a row's time and its events. The last number of a note is its length in
    // ticks, measured between row times. Note-offs and controllers make rows too, hence the empty
    // ones, and the end row closes the list.
    const Case cases[] = {
        {"no pedal",
         [](MidiBuilder& m) { m.on(0, 0, 60, 100).off(24, 0, 60).end_of_track(936); },
         "0: 60/0/100/24\n24:\n960:\n960:\n"},
        {"held to the release in row 4",
         [](MidiBuilder& m) {
             // The note-off is at 24 and the pedal comes up at 24 + 72 = 96, so the note lasts 96.
             m.controller(0, 0, 64, 127).on(0, 0, 60, 100).off(24, 0, 60).controller(72, 0, 64, 0).end_of_track(864);
         },
         "0: 60/0/100/96\n24:\n96:\n960:\n960:\n"},
        {"a release late in a row counts in the row whose window holds it",
         [](MidiBuilder& m) {
             // The pedal comes up at tick 84, the first tick in the window of row 96, so the note
             // lasts 96 and not 84.
             m.controller(0, 0, 64, 127).on(0, 0, 60, 100).off(24, 0, 60).controller(60, 0, 64, 0).end_of_track(876);
         },
         "0: 60/0/100/96\n24:\n96:\n960:\n960:\n"},
        {"63 lifts the pedal",
         [](MidiBuilder& m) {
             // The two values next to the threshold: 64 still presses the pedal, 63 already lifts
             // it.
             m.controller(0, 0, 64, 64).on(0, 0, 60, 100).off(24, 0, 60).controller(24, 0, 64, 63).end_of_track(912);
         },
         "0: 60/0/100/48\n24:\n48:\n960:\n960:\n"},
        {"reset all controllers lifts it too",
         [](MidiBuilder& m) {
             m.controller(0, 0, 64, 127).on(0, 0, 60, 100).off(24, 0, 60).controller(24, 0, 121, 0).end_of_track(912);
         },
         "0: 60/0/100/48\n24:\n48:\n960:\n960:\n"},
        {"released after the pedal came up",
         [](MidiBuilder& m) {
             m.controller(0, 0, 64, 127).on(0, 0, 60, 100).controller(24, 0, 64, 0).off(24, 0, 60).end_of_track(912);
         },
         "0: 60/0/100/48\n24:\n48:\n960:\n960:\n"},
        {"pedal pressed after the note-off",
         [](MidiBuilder& m) {
             // The note-off and the pedal share tick 24, so file order decides: the note had
             // already ended when the pedal went down.
             m.on(0, 0, 60, 100).off(24, 0, 60).controller(0, 0, 64, 127).controller(72, 0, 64, 0).end_of_track(864);
         },
         "0: 60/0/100/24\n24:\n96:\n960:\n960:\n"},
        {"struck again: the held note ends there, the new one is held on",
         [](MidiBuilder& m) {
             // Strikes at 0 and 72, pedal up at 192: the first note lasts 72 - 0 = 72, the second
             // 192 - 72 = 120.
             m.controller(0, 0, 64, 127).on(0, 0, 60, 100).off(24, 0, 60).on(48, 0, 60, 90).off(24, 0, 60)
                 .controller(96, 0, 64, 0).end_of_track(768);
         },
         "0: 60/0/100/72\n24:\n72: 60/0/90/120\n96:\n192:\n960:\n960:\n"},
        {"two notes stacked on one key, both held: its next strike ends both",
         [](MidiBuilder& m) {
             // Strikes at 0, 24 and 96. The third ends both held notes, giving 96 - 0 = 96 and 96
             // - 24 = 72, and is itself held to the pedal's release at 192, so it lasts 96.
             m.controller(0, 0, 64, 127).on(0, 0, 60, 100).on(24, 0, 60, 90).off(24, 0, 60).off(0, 0, 60)
                 .on(48, 0, 60, 80).off(24, 0, 60).controller(72, 0, 64, 0).end_of_track(768);
         },
         "0: 60/0/100/96\n24: 60/0/90/72\n48:\n96: 60/0/80/96\n120:\n192:\n960:\n960:\n"},
        {"another key struck does not end it",
         [](MidiBuilder& m) {
             m.controller(0, 0, 64, 127).on(0, 0, 60, 100).off(24, 0, 60).on(48, 0, 62, 90).off(24, 0, 62)
                 .controller(96, 0, 64, 0).end_of_track(768);
         },
         "0: 60/0/100/192\n24:\n72: 62/0/90/120\n96:\n192:\n960:\n960:\n"},
        {"another channel's pedal changes nothing",
         [](MidiBuilder& m) {
             m.controller(0, 1, 64, 127).on(0, 0, 60, 100).off(24, 0, 60).controller(72, 1, 64, 0).end_of_track(864);
         },
         "0: 60/0/100/24\n24:\n96:\n960:\n960:\n"},
        {"still held when the song ends",
         [](MidiBuilder& m) { m.controller(0, 0, 64, 127).on(0, 0, 60, 100).off(24, 0, 60).end_of_track(936); },
         "0: 60/0/100/960\n24:\n960:\n960:\n"},
        {"drum notes keep their own rule",
         [](MidiBuilder& m) {
             // Held by the pedal, this note would last to the release at 96. The length of 48
             // shows that the pedal has no say on channel 9.
             m.controller(0, 9, 64, 127).on(0, 9, 36, 100).off(24, 9, 36).controller(72, 9, 64, 0).end_of_track(864);
         },
         "0: 0/-37/100/48\n24:\n96:\n960:\n960:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sustained(c.events), c.timeline);
    }
}

TEST(Sustain, NothingIsRecordedOrChangedWithoutTheKeyword) {
    const auto events = [](MidiBuilder& m) {
        m.controller(0, 0, 64, 127).on(0, 0, 60, 100).off(24, 0, 60).controller(72, 0, 64, 0).end_of_track(864);
    };
    // Row 96 is still there, because the controller event makes a row whether or not the pedal is
    // followed.
    EXPECT_EQ(sustained(events, false), "0: 60/0/100/24\n24:\n96:\n960:\n960:\n");
    MidiBuilder midi;
    midi.format(0).division(96).track();
    events(midi);
    EXPECT_TRUE(read_midi(midi).timeline->performance.empty());
    RunSettings settings;
    settings.sustain = 1;
    // The four entries match the two pedal controllers, the note-on and the note-off, so End of
    // Track is not among them.
    EXPECT_EQ(read_midi(midi, settings).timeline->performance.size(), 4u);
}

}  // namespace
}  // namespace kervo
