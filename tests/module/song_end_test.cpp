// The module's end with `loop`: which row of the last pattern the song ends
// in, and where the pattern break goes.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "module/song_end.h"
#include "timeline/song_tail.h"

namespace kervo {
namespace {

// A timeline whose rows (after the analysis: row numbers) are `rows`.
void link_rows(Timeline& timeline, const std::vector<uint32_t>& rows) {
    TimelineRow* last = nullptr;
    for (const uint32_t time : rows) {
        TimelineRow* row = timeline.new_row();
        row->time = time;
        (last == nullptr ? timeline.first : last->next) = row;
        last = row;
    }
}

// The module's last row is the last that starts before the song's end; the
// generator hands out its end row in that row or up to two rows later.
TEST(SongEnd, RowsOfTheSongsEnd) {
    struct Case {
        std::vector<uint32_t> rows;
        uint64_t end_tick;  // 24 ticks a row; 0: a timeline made by hand
        uint16_t patterns;
        std::optional<uint32_t> last_row, end_row;
    };
    const Case cases[] = {
        {{0}, 0, 1, 0, 0},                         // a song of one row
        {{0, 5, 100}, 0, 2, 100, 100},             // no end tick: the end row is the last
        {{0, 5, 100}, 100 * 24 + 10, 2, 100, 100}, // ends early in row 100
        {{0, 5, 101}, 100 * 24 + 20, 2, 100, 101}, // late in row 100: the cuts are in row 101
        {{0, 128}, 128 * 24, 3, 127, 128},         // at the end of the second pattern
        {{0, 128}, 128 * 24 + 1, 3, 128, 128},     // a tick into the third
        {{0, 100, 100}, 100 * 24 + 10, 2, 100, 101},  // the end row behind a row of its time
        {{0, 127, 127}, 128 * 24, 3, 127, 128},    // ... which takes it into a third pattern
        {{0, 200 * 64}, 0, 128, {}, {}},           // cut by the pattern limit: the end is not in the module
        {{}, 0, 1, {}, {}},                        // no rows: the module's one silent pattern
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end_tick);
        Timeline timeline;
        timeline.ticks_per_row = 24;
        timeline.end_tick = c.end_tick;
        link_rows(timeline, c.rows);
        const std::optional<SongEndRows> end = song_end_rows(timeline, c.patterns);
        ASSERT_EQ(end.has_value(), c.last_row.has_value());
        if (!end) continue;
        EXPECT_EQ(end->last_row, *c.last_row);
        EXPECT_EQ(end->end_row, *c.end_row);
    }
}

TEST(SongEnd, NoEndWhenTheReaderStoppedStoringRows) {
    Timeline timeline;
    link_rows(timeline, {0, 70});
    timeline.tail = std::make_unique<SongTail>(false, 24);
    EXPECT_EQ(song_end_rows(timeline, 2), std::nullopt);
}

// The break takes the first free effect column of the song's last row; where
// every one is taken (a cut, a tempo change) it goes a row later rather than
// replace what the song needs.
TEST(SongEnd, BreakGoesInTheFirstFreeEffectColumn) {
    Pattern pattern;
    pattern.channels = 3;
    pattern.rows[10][0].effect = 0xC00;  // a note cut
    EXPECT_EQ(pattern.rows[10][1].effect, 0);
    put_song_end_break(pattern, 10);
    EXPECT_EQ(pattern.rows[10][0].effect, 0xC00);
    EXPECT_EQ(pattern.rows[10][1].effect, 0xD00);
    EXPECT_EQ(pattern.rows[10][2].effect, 0);

    // Channel 0 wants its column for a note cut: the break takes channel 1's.
    Pattern wanted;
    wanted.channels = 2;
    put_song_end_break(wanted, 5, 0b01);
    EXPECT_EQ(wanted.rows[5][0].effect, 0);
    EXPECT_EQ(wanted.rows[5][1].effect, 0xD00);
    // ... unless no other is free.
    put_song_end_break(wanted, 6, 0b11);
    EXPECT_EQ(wanted.rows[6][0].effect, 0xD00);

    Pattern full;
    full.channels = 2;
    full.rows[20][0].effect = 0xC00;
    full.rows[20][1].effect = 0xF06;
    put_song_end_break(full, 20);
    EXPECT_EQ(full.rows[20][0].effect, 0xC00);
    EXPECT_EQ(full.rows[20][1].effect, 0xF06);
    EXPECT_EQ(full.rows[21][0].effect, 0xD00);
}

}  // namespace
}  // namespace kervo
