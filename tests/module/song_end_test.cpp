// The module's end and loop with `loop`: which rows the loop takes, and how
// the song's rows are laid out into the module's patterns for it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "module/song_end.h"
#include "timeline/song_tail.h"

namespace kervo {
namespace {

// A timeline whose rows (after the analysis: row numbers) are `rows`, at 24
// ticks a row.
void link_rows(Timeline& timeline, const std::vector<uint32_t>& rows) {
    timeline.ticks_per_row = 24;
    timeline.half_row = 12;
    TimelineRow* last = nullptr;
    for (const uint32_t time : rows) {
        TimelineRow* row = timeline.new_row();
        row->time = time;
        (last == nullptr ? timeline.first : last->next) = row;
        last = row;
    }
}

// The module's last row is the last that starts before the song's end (or
// the loop end mark); the generator hands out its end row in that row or up
// to two rows later. A loop start begins an order of its own where the
// order list has room for it.
TEST(LoopRows, StartAndEndOfTheModulesLoop) {
    struct Case {
        const char* what;
        std::vector<uint32_t> rows;
        uint64_t end_tick;  // 0: a timeline made by hand
        std::optional<uint64_t> start_mark, end_mark;
        uint16_t limit;  // patterns and orders
        std::optional<LoopRows> loop;
    };
    const Case cases[] = {
        {"one row", {0}, 0, {}, {}, 128, LoopRows{0, 0, 0, 0}},
        {"no end tick", {0, 5, 100}, 0, {}, {}, 128, LoopRows{0, 100, 100, 0}},
        {"early in row 100", {0, 5, 100}, 100 * 24 + 10, {}, {}, 128, LoopRows{0, 100, 100, 0}},
        {"late in row 100", {0, 5, 101}, 100 * 24 + 20, {}, {}, 128, LoopRows{0, 100, 101, 0}},
        {"behind a row of its time", {0, 100, 100}, 100 * 24 + 10, {}, {}, 128, LoopRows{0, 100, 101, 0}},
        {"start mark", {0, 5, 100}, 100 * 24 + 10, 70 * 24 - 5, {}, 128, LoopRows{70, 100, 100, 2}},
        {"start on a pattern", {0, 5, 100}, 100 * 24 + 10, 64 * 24, {}, 128, LoopRows{64, 100, 100, 1}},
        {"end mark", {0, 5, 100}, 100 * 24 + 10, {}, 80 * 24, 128, LoopRows{0, 79, 79, 0}},
        {"both marks", {0, 5, 100}, 100 * 24 + 10, 10 * 24, 80 * 24 + 1, 128, LoopRows{10, 80, 80, 1}},
        {"end mark past the song", {0, 5, 100}, 100 * 24 + 10, {}, 200 * 24, 128, LoopRows{0, 100, 100, 0}},
        {"start after the end", {0, 5, 100}, 100 * 24 + 10, 90 * 24, 80 * 24, 128, LoopRows{0, 79, 79, 0}},
        {"no room for the start's order", {0, 5, 100}, 100 * 24 + 10, 70 * 24, {}, 2, LoopRows{0, 100, 100, 0}},
        {"song past the limit", {0, 200 * 64}, 200 * 64 * 24, {}, {}, 128, std::nullopt},
        {"... with its loop end inside", {0, 200 * 64}, 200 * 64 * 24, 24, 90 * 24, 128, LoopRows{1, 89, 89, 1}},
        // Marks past 2^32 rows lie past the song, not near its start.
        {"end mark past 32 bits of rows", {0, 5, 100}, 100 * 24 + 10, {}, (uint64_t{1} << 32) * 24 + 80 * 24, 128,
         LoopRows{0, 100, 100, 0}},
        {"start mark past 32 bits of rows", {0, 5, 100}, 100 * 24 + 10, (uint64_t{1} << 32) * 24 + 10 * 24, {}, 128,
         LoopRows{0, 100, 100, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Timeline timeline;
        link_rows(timeline, c.rows);
        timeline.end_tick = c.end_tick;
        timeline.loop_start_tick = c.start_mark;
        timeline.loop_end_tick = c.end_mark;
        const std::optional<LoopRows> loop = loop_rows(timeline, c.limit, c.limit);
        ASSERT_EQ(loop.has_value(), c.loop.has_value());
        if (!loop) continue;
        EXPECT_EQ(loop->start_row, c.loop->start_row);
        EXPECT_EQ(loop->end_row, c.loop->end_row);
        EXPECT_EQ(loop->generator_end_row, c.loop->generator_end_row);
        EXPECT_EQ(loop->start_order, c.loop->start_order);
    }
    Timeline empty;
    EXPECT_EQ(loop_rows(empty, 128, 128), std::nullopt);
    Timeline tail;
    link_rows(tail, {0, 70});
    tail.tail = std::make_unique<SongTail>(false, 24);
    EXPECT_EQ(loop_rows(tail, 128, 128), std::nullopt);
}

// Patterns on bars: a power of two of whole bars up to 64 rows, anew at each
// time signature and at the loop's start; 64 rows where bars give nothing,
// or more patterns than the order list holds. 96 ticks a quarter, 24 a row:
// a bar of 4/4 is 16 rows, of 3/4 12, of 5/4 20, of 6/8 6.
TEST(PatternsOnBars, BeginOnBarsOfTheSignatureInForce) {
    struct Case {
        const char* what;
        std::vector<TimeSignature> signatures;
        uint32_t loop_start, last_row;
        uint16_t order_limit;
        std::vector<uint32_t> begins;  // the rows below 200 where patterns begin
    };
    const Case cases[] = {
        {"no signature: 4/4", {}, 0, 1000, 256, {}},
        {"3/4", {{0, 3, 2}}, 0, 1000, 256, {0, 48, 96, 144, 192}},
        {"5/4", {{0, 5, 2}}, 0, 1000, 256, {0, 40, 80, 120, 160}},
        {"6/8", {{0, 6, 3}}, 0, 1000, 256, {0, 48, 96, 144, 192}},
        {"4/4, then 3/4 at row 80", {{0, 4, 2}, {80 * 24, 3, 2}}, 0, 1000, 256, {0, 64, 80, 128, 176}},
        {"3/4 with a loop from row 30", {{0, 3, 2}}, 30, 1000, 256, {0, 30, 78, 126, 174}},
        {"3/4, too many patterns", {{0, 3, 2}}, 0, 1000, 20, {}},
        {"a bar of no whole rows (7/32)", {{0, 7, 5}}, 0, 1000, 256, {}},
        {"7/16: 8 bars of 7 rows", {{0, 7, 4}}, 0, 1000, 256, {0, 56, 112, 168}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Timeline timeline;
        timeline.division = 96;
        link_rows(timeline, {0});
        timeline.time_signatures = c.signatures;
        const PatternLayout layout(timeline, c.loop_start, c.last_row, c.order_limit);
        EXPECT_EQ(layout.plain(), c.begins.empty());
        if (layout.plain()) continue;
        std::vector<uint32_t> begins;
        for (uint32_t r = 0; r < 200; ++r)
            if (layout.begins_pattern(r)) begins.push_back(r);
        EXPECT_EQ(begins, c.begins);
    }
}

struct Stored {
    std::vector<std::pair<Pattern, int>> patterns;
    struct NoPans final : PatternSink {
        void put_pattern(const Pattern&) override {}
    } pans;
    LoopSink::Store store() {
        return [this](const Pattern& pattern, int rows) { patterns.emplace_back(pattern, rows); };
    }
};

// Song rows 0..199 as the generator hands them over, each row's number plus
// 1 in channel 1's sample field; a note in channel 0 of row 140, speed 3 set
// in row 100.
void feed(LoopSink& sink) {
    for (uint32_t p = 0; p < 4; ++p) {
        Pattern pattern;
        pattern.channels = 3;
        for (uint32_t r = 0; r < 64; ++r) {
            const uint32_t row = p * 64 + r;
            pattern.rows[r][1].sample_number = static_cast<uint16_t>(row + 1);
            if (row == 140) pattern.rows[r][0] = {1, 60, 0, 0};
            if (row == 100) pattern.rows[r][2].effect = 0xF03;
        }
        sink.put_pattern(pattern);
    }
    sink.finish();
}

// With a loop from row 70 to row 150: the pattern holding row 70 ends before
// it, a new one begins there, and the last ends with row 150, with a jump
// back to order 2 in MOD and MTM; the note still sounding stops on the last
// tick of row 150 (speed 3).
TEST(LoopSink, LaysTheRowsOutForTheLoop) {
    const LoopRows loop{70, 150, 150, 2};
    for (const bool breaks : {true, false}) {
        SCOPED_TRACE(breaks ? "breaks" : "shorter patterns");
        Stored stored;
        LoopSink sink(stored.pans, stored.store(), loop, breaks);
        feed(sink);
        ASSERT_EQ(stored.patterns.size(), 4u);
        const std::pair<uint32_t, int> layout[] = {{0, 64}, {64, 6}, {70, 64}, {134, 17}};
        for (std::size_t p = 0; p < 4; ++p) {
            SCOPED_TRACE(p);
            const auto& [pattern, rows] = stored.patterns[p];
            EXPECT_EQ(rows, breaks ? 64 : layout[p].second);
            for (int r = 0; r < layout[p].second; ++r)
                EXPECT_EQ(pattern.rows[static_cast<std::size_t>(r)][1].sample_number, layout[p].first + static_cast<uint32_t>(r) + 1);
            // Rows past the pattern's end are empty.
            if (layout[p].second < 64) {
                EXPECT_EQ(pattern.rows[static_cast<std::size_t>(layout[p].second)][1].sample_number, 0);
            }
        }
        const uint16_t jump = stored.patterns[3].first.rows[16][1].effect;
        const uint16_t cut = stored.patterns[3].first.rows[16][0].effect;
        EXPECT_EQ(stored.patterns[1].first.rows[5][0].effect, breaks ? 0xD00 : 0);
        EXPECT_EQ(jump, breaks ? 0xB02 : 0);
        EXPECT_EQ(cut, 0xEC2);
    }
}

// On bars of 3/4 (48 rows) a loop from row 192 begins the fifth pattern, not
// the fourth that 64-row patterns would give it.
TEST(LoopSink, LoopStartOnBars) {
    Timeline timeline;
    timeline.division = 96;
    link_rows(timeline, {0});
    timeline.time_signatures = {{0, 3, 2}};
    const LoopRows loop{192, 250, 250, 3};
    Stored stored;
    LoopSink sink(stored.pans, stored.store(), loop, false, PatternLayout(timeline, 192, 250, 256));
    feed(sink);
    EXPECT_EQ(sink.start_order(), 4);
    std::vector<int> rows;
    for (const auto& [pattern, count] : stored.patterns) rows.push_back(count);
    EXPECT_EQ(rows, (std::vector<int>{48, 48, 48, 48, 48, 11}));
    EXPECT_EQ(stored.patterns[4].first.rows[0][1].sample_number, 193);
}

// Without a loop start the module ends with the song: a break in its last
// row, none where that row ends a pattern; and without `loop` every pattern
// goes through as it came.
TEST(LoopSink, EndsWithTheSong) {
    {
        Stored stored;
        LoopSink sink(stored.pans, stored.store(), LoopRows{0, 150, 150, 0}, true);
        feed(sink);
        ASSERT_EQ(stored.patterns.size(), 3u);
        EXPECT_EQ(stored.patterns[2].first.rows[22][1].effect, 0xD00);
    }
    {
        Stored stored;
        LoopSink sink(stored.pans, stored.store(), LoopRows{0, 127, 127, 0}, true);
        feed(sink);
        ASSERT_EQ(stored.patterns.size(), 2u);
        for (const auto& row : stored.patterns[1].first.rows) EXPECT_NE(row[1].effect, 0xD00);
    }
    {
        Stored stored;
        LoopSink sink(stored.pans, stored.store(), std::nullopt, true);
        feed(sink);
        ASSERT_EQ(stored.patterns.size(), 4u);
        EXPECT_EQ(stored.patterns[3].first.rows[63][1].sample_number, 256);
    }
}

// A note whose key-off came before the loop's end plays its release on: only
// a note that still sounds there is cut.
TEST(LoopSink, LeavesAReleaseToRing) {
    Stored stored;
    LoopSink sink(stored.pans, stored.store(), LoopRows{70, 150, 150, 2}, false);
    Pattern pattern;
    pattern.channels = 3;
    for (uint32_t p = 0; p < 4; ++p) {
        pattern.rows = {};
        for (uint32_t r = 0; r < 64; ++r) {
            const uint32_t row = p * 64 + r;
            if (row == 140) pattern.rows[r][0] = {1, 60, 0, 0};
            if (row == 141) pattern.rows[r][1] = {1, 62, 0, 0};
            if (row == 145) pattern.rows[r][0].key_off = true;
        }
        sink.put_pattern(pattern);
    }
    sink.finish();
    ASSERT_EQ(stored.patterns.size(), 4u);
    const PatternRow& last = stored.patterns[3].first.rows[16];
    EXPECT_EQ(last[0].effect, 0);
    EXPECT_EQ(last[1].effect, 0xEC5);
}

// A note that the song starts in its last half row lies after the module's
// last row: the module keeps that row.
TEST(LoopSink, KeepsANoteOfTheSongsLastHalfRow) {
    Stored stored;
    LoopSink sink(stored.pans, stored.store(), LoopRows{0, 139, 141, 0}, false);
    feed(sink);
    ASSERT_EQ(stored.patterns.size(), 3u);
    EXPECT_EQ(stored.patterns[2].second, 13);  // rows 128..140
}

// Players go back to the loop's start with the speed and BPM in force at the
// end: the loop's first row sets those that differ from what it had the
// first time through, in free columns, or in the next row with one. Rows
// 0..199 of 3 channels (channel 1 always holds a sample), a loop from row 70
// to row 150.
TEST(LoopSink, LoopStartSetsTheTempoItHadTheFirstTime) {
    struct Effect {
        uint32_t row;
        int channel;
        uint16_t effect;
    };
    struct Case {
        const char* what;
        std::vector<Effect> effects;
        // The loop's first rows as stored (its pattern's rows 0 and 1),
        // channels 0 and 2.
        uint16_t row0[2], row1[2];
    };
    const Case cases[] = {
        {"speed changed in the loop", {{100, 2, 0xF03}}, {0xF06, 0}, {0, 0}},
        {"speed and BPM", {{100, 2, 0xF03}, {100, 0, 0xF40}}, {0xF06, 0xF7D}, {0, 0}},
        {"BPM set before the loop", {{10, 0, 0xF50}, {120, 0, 0xF60}}, {0xF50, 0}, {0, 0}},
        {"changed before the loop only", {{10, 0, 0xF03}, {11, 0, 0xF40}}, {0, 0}, {0, 0}},
        {"back where it was by the end", {{100, 2, 0xF03}, {140, 2, 0xF06}}, {0, 0}, {0, 0}},
        {"the loop's first row sets it", {{70, 2, 0xF06}, {100, 2, 0xF03}}, {0, 0xF06}, {0, 0}},
        {"one free column", {{70, 2, 0xEC1}, {100, 2, 0xF03}, {100, 0, 0xF40}}, {0xF06, 0xEC1}, {0xF7D, 0}},
        {"none free", {{70, 0, 0xC20}, {70, 2, 0xEC1}, {100, 2, 0xF03}}, {0xC20, 0xEC1}, {0xF06, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stored stored;
        LoopSink sink(stored.pans, stored.store(), LoopRows{70, 150, 150, 2}, true);
        for (uint32_t p = 0; p < 4; ++p) {
            Pattern pattern;
            pattern.channels = 3;
            for (uint32_t r = 0; r < 64; ++r) {
                pattern.rows[r][1].sample_number = static_cast<uint16_t>(p * 64 + r + 1);
                // Channel 1's column is taken all through.
                pattern.rows[r][1].effect = 0xC30;
            }
            for (const Effect& e : c.effects)
                if (e.row / 64 == p) pattern.rows[e.row % 64][static_cast<std::size_t>(e.channel)].effect = e.effect;
            sink.put_pattern(pattern);
        }
        sink.finish();
        ASSERT_EQ(stored.patterns.size(), 4u);
        const Pattern& loop_start = stored.patterns[2].first;
        ASSERT_EQ(loop_start.rows[0][1].sample_number, 71);
        EXPECT_EQ(loop_start.rows[0][0].effect, c.row0[0]);
        EXPECT_EQ(loop_start.rows[0][2].effect, c.row0[1]);
        EXPECT_EQ(loop_start.rows[1][0].effect, c.row1[0]);
        EXPECT_EQ(loop_start.rows[1][2].effect, c.row1[1]);
    }
}

// The flow effect takes a free column, one that no cut wants first; where a
// row has none it goes a row later, when that is allowed.
TEST(LoopSink, FlowEffectTakesAFreeColumn) {
    Pattern pattern;
    pattern.channels = 2;
    pattern.rows[10][0].effect = 0xC00;
    EXPECT_TRUE(put_flow_effect(pattern, 10, 0xD00, 0, false));
    EXPECT_EQ(pattern.rows[10][1].effect, 0xD00);
    EXPECT_TRUE(put_flow_effect(pattern, 5, 0xB01, 0b01, false));
    EXPECT_EQ(pattern.rows[5][1].effect, 0xB01);
    EXPECT_TRUE(put_flow_effect(pattern, 6, 0xB01, 0b11, false));
    EXPECT_EQ(pattern.rows[6][0].effect, 0xB01);
    // Row 10 is full now.
    EXPECT_FALSE(put_flow_effect(pattern, 10, 0xD00, 0, false));
    EXPECT_TRUE(put_flow_effect(pattern, 10, 0xD00, 0, true));
    EXPECT_EQ(pattern.rows[11][0].effect, 0xD00);
}

// In the module's last row the break or jump takes the column of a volume
// step of a sounding note rather than a later row, which would play a row too
// many, or none, which would lose the loop; a cut, a delay, a tempo change and
// a note's own volume keep theirs.
TEST(LoopSink, TheModulesEndTakesAVolumeStepsColumn) {
    struct Case {
        uint16_t effect;
        uint16_t sample;
        bool taken;
    };
    const Case cases[] = {{0xA04, 0, true},  {0xA40, 3, true},  {0xC20, 0, true},  {0xC20, 3, false},
                          {0xC00, 0, false}, {0xED2, 3, false}, {0xF7D, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        Pattern pattern;
        pattern.channels = 1;
        pattern.rows[63][0].effect = c.effect;
        pattern.rows[63][0].sample_number = c.sample;
        EXPECT_EQ(put_flow_effect(pattern, 63, 0xB02, 0, false, true), c.taken);
        EXPECT_EQ(pattern.rows[63][0].effect, c.taken ? 0xB02 : c.effect);
        // Elsewhere than at the end, a volume step keeps its column.
        pattern.rows[20][0].effect = c.effect;
        EXPECT_FALSE(put_flow_effect(pattern, 20, 0xD00, 0, false));
    }
}

}  // namespace
}  // namespace kervo
