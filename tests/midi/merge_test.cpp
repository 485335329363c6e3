// The merge of all tracks onto rows: windows, gaps, the end row, the order of
// tracks within a tick and the quantisation statistics.

#include <gtest/gtest.h>

#include <string>

#include "support/midi_builder.h"
#include "support/midi_reading.h"

namespace kervo {
namespace {

using testing::dump_timeline;
using testing::MidiBuilder;
using testing::read_midi;

// A note hangs on the row whose window holds its note-on.
TEST(Merge, RowWindowsForEvenAndOddRowLengths) {
    struct Case {
        uint16_t division;  // 96: 24 ticks a row; 100: 25
        uint32_t tick;
        uint32_t row;
    };
    const Case cases[] = {
        {96, 11, 0}, {96, 12, 24}, {96, 35, 24}, {96, 36, 48},
        {100, 12, 0}, {100, 13, 25}, {100, 37, 25}, {100, 38, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.division) + " at tick " + std::to_string(c.tick));
        const auto read = read_midi(MidiBuilder()
                                        .division(c.division)
                                        .track()
                                        .controller(0, 0, 7, 100)
                                        .on(c.tick, 0, 60, 100)
                                        .off(500, 0, 60)
                                        .end_of_track(0));
        ASSERT_TRUE(read.accepted);
        const TimelineRow* holder = nullptr;
        for (const TimelineRow* row = read.timeline->first; row != nullptr; row = row->next) {
            if (row->events != nullptr) holder = row;
        }
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->time, c.row);
    }
}

TEST(Merge, WindowsWithoutEventsGetNoRows) {
    const auto read = read_midi(MidiBuilder().track().controller(0, 0, 7, 1).end_of_track(1000));
    EXPECT_EQ(dump_timeline(*read.timeline), "0:\n1008:\n1008:\n");
    // The first row stands where the first event is, which need not be tick 0.
    const auto late = read_midi(MidiBuilder().track().on(1000, 0, 60, 100).off(0, 0, 60).end_of_track(0));
    EXPECT_EQ(dump_timeline(*late.timeline), "1008: 60/0/100/24\n1008:\n");
}

TEST(Merge, WorkedExampleWithStatistics) {
    const auto file = MidiBuilder()
                          .track()
                          .controller(0, 0, 7, 1)
                          .controller(11, 0, 7, 2)
                          .controller(1, 0, 7, 3)
                          .controller(23, 0, 7, 4)
                          .controller(1, 0, 7, 5)
                          .end_of_track(0);
    RunSettings settings;
    settings.stats = 1;
    const auto read = read_midi(file, settings);
    ASSERT_TRUE(read.accepted);
    EXPECT_EQ(dump_timeline(*read.timeline), "0:\n24:\n48:\n24:\n");
    EXPECT_EQ(read.out,
              " Ticks to quantize: 24\n"
              " Number of tracks: 1\n"
              " Maximum quantize error: 12\n"
              " Number of times it occurred: 2\n"
              " Number of times quantize error > 2 occurred: 3\n");
    EXPECT_EQ(read_midi(file).out, "");
}

// What the quantise statistics measure, as the manual page says it: each row
// once, at its first event of any kind, and the end row at the tick before the
// song ends, so a song exactly on the grid reports 1.
TEST(Merge, StatisticsMeasureEachRowAtItsFirstEvent) {
    const auto lines = [](int maximum, int times, int above_two) {
        return " Maximum quantize error: " + std::to_string(maximum) + "\n Number of times it occurred: " +
               std::to_string(times) + "\n Number of times quantize error > 2 occurred: " +
               std::to_string(above_two) + "\n";
    };
    const struct {
        const char* what;
        MidiBuilder file;
        std::string statistics;
    } cases[] = {
        {"one note on the beat", MidiBuilder().track().on(0, 0, 60, 100).off(96, 0, 60).end_of_track(0), lines(1, 1, 0)},
        {"a note 5 ticks late, and its end", MidiBuilder().track().on(5, 0, 60, 100).off(96, 0, 60).end_of_track(0),
         lines(5, 2, 3)},
        {"a second note later in the same row",
         MidiBuilder().track().on(0, 0, 60, 100).on(10, 0, 62, 100).off(86, 0, 60).off(0, 0, 62).end_of_track(0),
         lines(1, 1, 0)},
        {"a controller alone in its row",
         MidiBuilder().track().on(0, 0, 60, 100).controller(30, 0, 7, 100).off(66, 0, 60).end_of_track(0),
         lines(6, 1, 1)},
        {"a tempo change alone in its row", MidiBuilder().track().on(0, 0, 60, 100).tempo(20, 400000).off(76, 0, 60).end_of_track(0),
         lines(4, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunSettings settings;
        settings.stats = 1;
        const auto read = read_midi(c.file, settings);
        ASSERT_TRUE(read.accepted);
        EXPECT_EQ(read.out, " Ticks to quantize: 24\n Number of tracks: 1\n" + c.statistics);
    }
}

TEST(Merge, EndRowStandsForTheTickBeforeTheLastEnd) {
    struct Case {
        const char* what;
        MidiBuilder file;
        const char* timeline;
    };
    const Case cases[] = {
        {"ends at 96", MidiBuilder().track().controller(0, 0, 7, 1).end_of_track(96), "0:\n96:\n96:\n"},
        {"ends at 108", MidiBuilder().track().controller(0, 0, 7, 1).end_of_track(108), "0:\n120:\n96:\n"},
        {"only End of Track events",
         MidiBuilder().track().end_of_track(0).track().end_of_track(0).track().end_of_track(0), "0:\n0:\n"},
        {"several tracks ending on one tick",
         MidiBuilder().track().end_of_track(48).track().end_of_track(48).track().controller(0, 0, 1, 1).end_of_track(48),
         "0:\n48:\n48:\n"},
        {"the last of several ends",
         MidiBuilder().track().end_of_track(24).track().end_of_track(200).track().end_of_track(0),
         "0:\n24:\n192:\n192:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = read_midi(c.file);
        ASSERT_TRUE(read.accepted);
        EXPECT_EQ(dump_timeline(*read.timeline), c.timeline);
    }
}

// Within a tick, tracks are decoded in ascending order, and each track's
// events in file order: the later event stands first in its row.
TEST(Merge, TracksOfOneTickInAscendingOrder) {
    const auto file = MidiBuilder()
                          .track()
                          .on(0, 0, 60, 100)
                          .off(24, 0, 60)
                          .tempo(0, 600000)
                          .end_of_track(0)
                          .track()
                          .on(1000, 1, 64, 90)  // this track starts late
                          .off(0, 1, 64)
                          .end_of_track(0)
                          .track()
                          .tempo(0, 500000)
                          .on(0, 2, 67, 80)
                          .off(24, 2, 67)
                          .end_of_track(0);
    const auto read = read_midi(file);
    ASSERT_TRUE(read.accepted);
    EXPECT_EQ(dump_timeline(*read.timeline),
              "0: 67/0/80/24 60/0/100/24 tempo=480\n24: tempo=400\n1008: 64/0/90/24\n1008:\n");
}

// Many tracks ending their notes at three ticks in one row, seven tracks at
// each: the notes are linked in the order the note-offs are decoded, by tick
// and within a tick by track, and the row lists them newest first (each row
// measures a note from its own time, so all last two rows).
TEST(Merge, ManyTracksEndingAtOneTickGoInTrackOrder) {
    constexpr int kTracks = 21;
    MidiBuilder file;
    for (int k = 0; k < kTracks; ++k) {
        file.track().on(0, 0, 40 + k, 100).off(48 + static_cast<uint32_t>(k % 3), 0, 40 + k).end_of_track(0);
    }
    std::string newest_first;
    for (int group = 0; group < 3; ++group) {
        for (int k = group; k < kTracks; k += 3) {
            newest_first = " " + std::to_string(40 + k) + "/0/100/48" + newest_first;
        }
    }
    const auto read = read_midi(file);
    ASSERT_TRUE(read.accepted);
    EXPECT_EQ(dump_timeline(*read.timeline), "0:" + newest_first + "\n48:\n48:\n");
}

}  // namespace
}  // namespace kervo
