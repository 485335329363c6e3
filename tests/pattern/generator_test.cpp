#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pattern/cells.h"
#include "pattern/generator.h"
#include "support/test_support.h"

namespace kervo {
namespace {

// A hand-built analysed timeline: times and lengths in rows, notes as module
// pitches, programs as slot numbers, velocities as volumes. Events are appended
// so that a row's list reads in the order they are written here.
class Song {
public:
    Timeline timeline;

    Song() {
        timeline.division = 96;
        timeline.ticks_per_row = 24;
        // 500 rows per minute is what speed 6 and BPM 125, a tracker's defaults,
        // play: no tempo effect unless a test asks for one.
        timeline.default_tempo = 500;
    }

    Song& row(uint32_t time) {
        TimelineRow* row = timeline.new_row();
        row->time = time;
        if (last_ == nullptr) timeline.first = row; else last_->next = row;
        last_ = row;
        return *this;
    }
    Song& note(int16_t pitch, int8_t slot, uint8_t volume, uint32_t rows) {
        NoteEvent& e = append();
        e.note = pitch;
        e.program = slot;
        e.velocity = volume;
        e.duration = rows;
        return *this;
    }
    Song& tempo(uint32_t rows_per_minute) {
        NoteEvent& e = append();
        e.note = kTempoEvent;
        e.duration = rows_per_minute;
        return *this;
    }
    Song& dropped() { return note(kDroppedNote, 0, 64, 4); }
    // The end row that every timeline has: no events, at the time of the last row.
    Song& end() { return row(last_ == nullptr ? 0 : last_->time); }

private:
    NoteEvent& append() {
        NoteEvent* e = timeline.add_event(last_);  // in front; moved to the end of the list
        last_->events = e->next;
        e->next = nullptr;
        NoteEvent** tail = &last_->events;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = e;
        return *e;
    }
    TimelineRow* last_ = nullptr;
};

SlotTable four_slots() {
    SlotTable slots;
    for (int i = 0; i < 4; ++i) slots.slots[static_cast<std::size_t>(i)].default_volume = 64;
    slots.used_slots = 4;
    return slots;
}

struct Cell {
    int sample = 0;
    int period = 0;
    int effect = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Cell& c) {
        return os << "{sample " << c.sample << ", period " << c.period << ", effect 0x" << std::hex
                  << c.effect << std::dec << "}";
    }
};
const Cell kEmpty{};
const Cell kCut{0, 0, 0xC00};
Cell note_cell(int sample, uint16_t pitch, int effect = 0) { return {sample, period_of(pitch), effect}; }
Cell effect_cell(int effect) { return {0, 0, effect}; }

struct Generated {
    uint16_t patterns = 0;
    std::vector<uint8_t> bytes;
    std::string out;
    std::string err;
    int channels = 4;

    // The MOD cells of one song row; patterns follow one another, so song row
    // r of every pattern starts at r * channels * 4.
    std::vector<Cell> row(uint32_t song_row) const {
        std::vector<Cell> cells;
        for (int c = 0; c < channels; ++c) {
            const std::size_t at = (static_cast<std::size_t>(song_row) * channels + c) * 4;
            if (at + 4 > bytes.size()) {
                ADD_FAILURE() << "row " << song_row << " was not written";
                return cells;
            }
            cells.push_back({(bytes[at] & 0xF0) | (bytes[at + 2] >> 4), ((bytes[at] & 0x0F) << 8) | bytes[at + 1],
                             ((bytes[at + 2] & 0x0F) << 8) | bytes[at + 3]});
        }
        return cells;
    }
    // The channel (1-based) of the one cell of the row whose sample is `sample`, or 0.
    int channel_of(uint32_t song_row, int sample) const {
        const auto cells = row(song_row);
        for (std::size_t c = 0; c < cells.size(); ++c)
            if (cells[c].sample == sample) return static_cast<int>(c) + 1;
        return 0;
    }
};

Generated generate(const Song& song, RunSettings settings = {}, const SlotTable& slots = four_slots()) {
    testing::CapturedConsole console;
    MemoryOutput out;
    Generated g;
    g.patterns = write_patterns(song.timeline, slots, settings, out, console.console);
    g.bytes = out.bytes;
    g.out = console.out.str();
    g.err = console.err.str();
    g.channels = settings.maxchan;
    return g;
}

RunSettings with_stats() {
    RunSettings settings;
    settings.stats = 1;
    return settings;
}

TEST(TimelineCursor, HandsOutEachRowOnceAtItsSongRow) {
    Song song;
    song.row(0).note(60, 0, 64, 1).row(3).note(62, 0, 64, 1).end();  // end row at 3
    const NoteEvent* row0 = song.timeline.first->events;
    const NoteEvent* row3 = song.timeline.first->next->events;

    TimelineCursor cursor;
    bool more = false;
    EXPECT_EQ(cursor.next_row_events(nullptr, more), nullptr);  // nothing to start from
    EXPECT_FALSE(more);
    EXPECT_EQ(cursor.next_row_events(song.timeline.first, more), row0);
    EXPECT_TRUE(more);
    EXPECT_EQ(cursor.row_number(), 0u);
    EXPECT_EQ(cursor.next_row_events(more), nullptr);  // song rows 1 and 2 have no timeline row
    EXPECT_EQ(cursor.next_row_events(more), nullptr);
    EXPECT_TRUE(more);
    EXPECT_EQ(cursor.next_row_events(more), row3);
    EXPECT_TRUE(more);
    // The end row lies below song row 4 and is due at once; it is the last.
    EXPECT_EQ(cursor.next_row_events(more), nullptr);
    EXPECT_FALSE(more);
    EXPECT_EQ(cursor.row_number(), 4u);
}

TEST(WritePatterns, FourNotesFillTheChannelsInListOrderAndAFifthStealsOrIsDropped) {
    struct Case {
        const char* name;
        uint32_t first_four_rows;
        std::vector<Cell> row0;
        int fifth_cut_row;  // where channel 1 is cut: 0 if it keeps its first note
    };
    const Case cases[] = {
        // Channel 1's note has 20 rows to go, at least half of 8: taken, and the
        // note placed there in this same row is lost.
        {"steals", 20, {note_cell(5, 70), note_cell(2, 61), note_cell(3, 62), note_cell(4, 63)}, 8},
        {"steals at exactly half", 4, {note_cell(5, 70), note_cell(2, 61), note_cell(3, 62), note_cell(4, 63)}, 8},
        // Every note has 3 rows to go, fewer than 4: the fifth is dropped.
        {"drops", 3, {note_cell(1, 60), note_cell(2, 61), note_cell(3, 62), note_cell(4, 63)}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlotTable slots = four_slots();
        slots.slots[4].default_volume = 64;
        Song song;
        song.row(0)
            .note(60, 0, 64, c.first_four_rows)
            .note(61, 1, 64, c.first_four_rows)
            .note(62, 2, 64, c.first_four_rows)
            .note(63, 3, 64, c.first_four_rows)
            .note(70, 4, 64, 8)
            .row(1)
            .end();
        const Generated g = generate(song, with_stats(), slots);
        EXPECT_EQ(g.row(0), c.row0);
        EXPECT_EQ(g.row(static_cast<uint32_t>(c.fifth_cut_row))[0], kCut);
        EXPECT_EQ(g.out, " Number of dropped notes: 1\n");
    }
}

TEST(WritePatterns, ANoteEndingHereGivesUpItsChannelWithoutMovingTheStart) {
    Song song;
    song.row(10).note(60, 0, 64, 1)              // channel 1 by the free scan; the start moves to 2
        .row(11).note(62, 1, 64, 1)              // channel 1 again: its note ends here
        .row(20).dropped().tempo(500).note(64, 2, 64, 4)  // free scan from 2 although 1 is free
        .row(21).note(65, 3, 64, 4)
        .end();
    const Generated g = generate(song);
    EXPECT_EQ(g.row(10), (std::vector<Cell>{note_cell(1, 60), kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(11), (std::vector<Cell>{note_cell(2, 62), kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(12), (std::vector<Cell>{kCut, kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(20), (std::vector<Cell>{kEmpty, note_cell(3, 64), kEmpty, kEmpty}));
    EXPECT_EQ(g.row(21), (std::vector<Cell>{kEmpty, kEmpty, note_cell(4, 65), kEmpty}));
    EXPECT_EQ(g.row(24), (std::vector<Cell>{kEmpty, kCut, kEmpty, kEmpty}));
}

// The free scan goes round from the channel after the last one it gave,
// past the last channel to the first, with any number of channels.
TEST(WritePatterns, TheFreeScanWrapsRoundToTheFirstChannel) {
    for (int channels : {4, 5, 32}) {
        SCOPED_TRACE(channels);
        RunSettings settings;
        settings.maxchan = static_cast<int16_t>(channels);
        Song song;
        // Every channel taken in row 0 (the scan is back at channel 1), the
        // first two notes the shortest; rows 1 and 2 steal channel 3 and move
        // the scan on to channel 3. The first two notes end in row 5, so in row
        // 6 only channels 1 and 2 are free, behind the scan's start.
        song.row(0).note(40, 0, 64, 5).note(41, 1, 64, 5);
        for (int c = 2; c < channels; ++c) song.note(static_cast<int16_t>(40 + c), static_cast<int8_t>(c % 4), 64, 1000);
        song.row(1).note(80, 1, 64, 1000).row(2).note(82, 3, 64, 1000).row(6).note(81, 2, 64, 1000).end();
        const Generated g = generate(song, settings);
        EXPECT_EQ(g.row(1)[2], note_cell(2, 80));
        EXPECT_EQ(g.row(2)[2], note_cell(4, 82));
        EXPECT_EQ(g.row(5)[0], kCut);
        EXPECT_EQ(g.row(5)[1], kCut);
        EXPECT_EQ(g.row(6)[0], note_cell(3, 81));
    }
}

TEST(WritePatterns, TwoNotesEndAndOneArrives) {
    Song song;
    song.row(0).note(60, 0, 64, 5).note(61, 1, 64, 5).row(5).note(62, 2, 64, 2).end();
    const Generated g = generate(song);
    EXPECT_EQ(g.row(5), (std::vector<Cell>{note_cell(3, 62), kCut, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(7), (std::vector<Cell>{kCut, kEmpty, kEmpty, kEmpty}));
}

TEST(WritePatterns, LongNotesKeepTakingChannelOne) {
    Song song;
    for (uint32_t r = 0; r <= 110; ++r) song.row(r).note(static_cast<int16_t>(48 + r % 36), static_cast<int8_t>(r % 4), 64, 100);
    song.end();
    const Generated g = generate(song);
    auto sample_of_row = [](uint32_t r) { return static_cast<int>(r % 4) + 1; };
    for (uint32_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(g.row(r)[r], note_cell(sample_of_row(r), static_cast<uint16_t>(48 + r % 36)));
    }
    for (uint32_t r = 4; r <= 100; ++r) {
        SCOPED_TRACE(r);
        const auto cells = g.row(r);
        EXPECT_EQ(cells[0], note_cell(sample_of_row(r), static_cast<uint16_t>(48 + r % 36)));
        EXPECT_EQ(cells[1], kEmpty);
    }
    // The notes of rows 1 to 3 end in rows 101 to 103 and hand their channels on.
    for (uint32_t r = 101; r <= 103; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(g.row(r)[r - 100], note_cell(sample_of_row(r), static_cast<uint16_t>(48 + r % 36)));
    }
}

TEST(WritePatterns, VolumeEffectOnlyWhenTheVolumeDiffersFromTheDefault) {
    Song song;
    song.row(0).note(60, 0, 64, 8).note(60, 1, 40, 8).note(60, 2, 1, 8).row(1).end();
    const Generated g = generate(song);
    EXPECT_EQ(g.row(0), (std::vector<Cell>{note_cell(1, 60), note_cell(2, 60, 0xC28), note_cell(3, 60, 0xC01),
                                           kEmpty}));
}

TEST(WritePatterns, TempoPlacementInRowZero) {
    struct Case {
        const char* name;
        std::vector<uint8_t> volumes;  // one note per channel; 64 leaves its cell without an effect
        uint32_t tempo;                // a tempo event in row 0; 0 for none
        uint16_t default_tempo;
        uint16_t ticks_per_row;
        std::vector<int> effects;
    };
    const Case cases[] = {
        // MIDI's default tempo, 120 quarter notes a minute: BPM 120 at the speed of 6.
        {"default tempo", {64, 64, 64, 64}, 0, 480, 24, {0xF78, 0, 0, 0}},
        {"default worked out for sixteenth rows", {64, 64, 64, 64}, 0, 0, 24, {0xF78, 0, 0, 0}},
        {"default worked out for eighth rows", {64, 64, 64, 64}, 0, 0, 48, {0xF3C, 0, 0, 0}},
        {"row 0 tempo replaces the default", {64, 64, 64, 64}, 400, 480, 24, {0xF64, 0, 0, 0}},
        {"BPM in the lowest column without effect", {40, 64, 64, 64}, 480, 500, 24, {0xC28, 0xF78, 0, 0}},
        {"speed and BPM in two columns", {40, 64, 30, 64}, 120, 500, 24, {0xC28, 0xF07, 0xC1E, 0xF23}},
        {"same speed and BPM place nothing", {64, 64, 64, 64}, 500, 480, 24, {0, 0, 0, 0}},
        // Every cell has an effect: the volume nearest its default gives way, the lowest among equals.
        {"least volume difference", {10, 60, 50, 60}, 480, 500, 24, {0xC0A, 0xF78, 0xC32, 0xC3C}},
        // Speed 3 and BPM 128 in one column: BPM 128 * 6 / 3 = 256, held at 255.
        {"one column, BPM held", {10, 20, 30, 40}, 1024, 500, 24, {0xC0A, 0xC14, 0xC1E, 0xFFF}},
        // Speed 24 and BPM 33: no BPM at speed 6 will do (8); speed 24 * 125 / 33 = 90, held at 32.
        {"one column, speed", {10, 20, 30, 64}, 33, 500, 24, {0xC0A, 0xC14, 0xC1E, 0xF20}},
        // Speed 7 and BPM 35: BPM 35 * 6 / 7 = 30, raised to 33.
        {"one column, BPM raised", {10, 20, 30, 64}, 120, 500, 24, {0xC0A, 0xC14, 0xC1E, 0xF21}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Song song;
        song.timeline.default_tempo = c.default_tempo;
        song.timeline.ticks_per_row = c.ticks_per_row;
        song.row(0);
        for (std::size_t i = 0; i < c.volumes.size(); ++i) song.note(60, static_cast<int8_t>(i), c.volumes[i], 8);
        if (c.tempo != 0) song.tempo(c.tempo);
        song.row(1).end();
        const Generated g = generate(song);
        std::vector<int> effects;
        for (const Cell& cell : g.row(0)) effects.push_back(cell.effect);
        EXPECT_EQ(effects, c.effects);
    }
}

TEST(WritePatterns, SeveralTempoChangesInOneRowPlayTheLatest) {
    Song song;
    song.row(0).row(2);
    // As the MIDI reader adds them: the change at tick 10, then the one at tick 20, in front.
    TimelineRow* row2 = song.timeline.first->next;
    NoteEvent* earlier = song.timeline.add_event(row2);
    earlier->note = kTempoEvent;
    earlier->duration = 400;  // speed 6, BPM 100
    NoteEvent* later = song.timeline.add_event(row2);
    later->note = kTempoEvent;
    later->duration = 240;    // speed 6, BPM 60
    song.row(3).end();
    const Generated g = generate(song);
    EXPECT_EQ(g.row(2), (std::vector<Cell>{effect_cell(0xF3C), kEmpty, kEmpty, kEmpty}));
}

TEST(WritePatterns, TheSpeedAndBpmPlayedSoFarDecideLaterChanges) {
    Song song;
    song.row(0).note(60, 0, 10, 8).note(60, 1, 20, 8).note(60, 2, 30, 8).note(60, 3, 40, 8).tempo(1024);
    // Now at speed 6 and BPM 255: 1020 rows a minute is exactly that, 1000 is BPM 250.
    song.row(1).tempo(1020).row(2).tempo(1000).row(3).end();
    const Generated g = generate(song);
    EXPECT_EQ(g.row(0)[3], note_cell(4, 60, 0xFFF));
    EXPECT_EQ(g.row(1), (std::vector<Cell>{kEmpty, kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(2), (std::vector<Cell>{effect_cell(0xFFA), kEmpty, kEmpty, kEmpty}));
}

TEST(WritePatterns, ATempoChangeNeverTakesTheCellOfANoteCut) {
    // Row 4: three cuts and a quiet note in the place of the fourth, the only
    // cell that can give up its effect, however far its volume is from 64.
    Song song;
    song.row(0).note(60, 0, 64, 4).note(60, 1, 64, 4).note(60, 2, 64, 4).note(60, 3, 64, 4);
    song.row(4).note(60, 3, 10, 8).tempo(480).row(5).end();
    Generated g = generate(song);
    EXPECT_EQ(g.row(4), (std::vector<Cell>{note_cell(4, 60, 0xF78), kCut, kCut, kCut}));

    // Row 1: nothing but cuts. The change waits one row rather than leave a note ringing.
    Song cuts;
    cuts.row(0).note(60, 0, 64, 1).note(60, 1, 64, 1).note(60, 2, 64, 1).note(60, 3, 64, 1);
    cuts.row(1).tempo(480).row(2).end();
    g = generate(cuts);
    EXPECT_EQ(g.row(1), (std::vector<Cell>{kCut, kCut, kCut, kCut}));
    EXPECT_EQ(g.row(2), (std::vector<Cell>{effect_cell(0xF78), kEmpty, kEmpty, kEmpty}));
}

TEST(WritePatterns, TheLastPatternIsCompleted) {
    Song song;
    song.row(0).note(60, 0, 64, 100).row(70).note(62, 1, 64, 4).end();
    const Generated g = generate(song);
    EXPECT_EQ(g.patterns, 2);
    ASSERT_EQ(g.bytes.size(), 2u * 1024);
    EXPECT_EQ(g.row(70)[1], note_cell(2, 62));
    EXPECT_EQ(g.row(74)[1], kCut);
    EXPECT_EQ(g.row(100)[0], kCut);
}

TEST(WritePatterns, PatternLimit) {
    struct Case {
        uint32_t last_row;
        bool warned;
    };
    // Events in song row 8191 fit the 128th pattern; in row 8192 they would need a 129th.
    for (const Case c : {Case{8191, false}, Case{8192, true}}) {
        SCOPED_TRACE(c.last_row);
        Song song;
        song.row(0).note(60, 0, 64, 2).row(c.last_row).note(60, 0, 64, 2).end();
        const Generated g = generate(song, with_stats());
        EXPECT_EQ(g.patterns, 128);
        EXPECT_EQ(g.bytes.size(), 128u * 1024);
        EXPECT_EQ(g.err, c.warned ? "kervo: Warning -- Pattern limit 128 reached. Aborting!\n" : "");
        EXPECT_EQ(g.out, " Number of dropped notes: 0\n");
    }
}

TEST(WritePatterns, MtmTracks) {
    RunSettings settings;
    settings.modfmt = 2;
    Song song;
    song.row(1).note(60, 0, 64, 2).note(72, 1, 40, 2).end();
    const Generated g = generate(song, settings);
    ASSERT_EQ(g.bytes.size(), 4u * 192);
    auto cell = [&](int channel, int row) {
        const auto at = static_cast<std::ptrdiff_t>((channel - 1) * 192 + row * 3);
        return std::vector<uint8_t>(g.bytes.begin() + at, g.bytes.begin() + at + 3);
    };
    EXPECT_EQ(cell(1, 1), (std::vector<uint8_t>{24 << 2, 0x10, 0x00}));
    EXPECT_EQ(cell(2, 1), (std::vector<uint8_t>{36 << 2, 0x2C, 0x28}));
    EXPECT_EQ(cell(2, 3), (std::vector<uint8_t>{0x00, 0x0C, 0x00}));
    EXPECT_EQ(cell(3, 1), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(WritePatterns, MalformedEventsStayWithinTheTables) {
    Song song;
    song.row(0)
        .note(300, 0, 64, 2)      // past the period table: plays the highest period
        .note(60, 40, 64, 2)      // no such slot: nothing to play
        .note(60, -5, 64, 2)
        .note(-7, 1, 64, 2)       // a negative pitch other than the markers
        .note(61, 1, 200, 0)      // too loud, and no length: the loudest, cut in the next row
        .note(62, 2, 0, 70000)    // silent, and longer than 16 bits
        .tempo(0);                // the slowest tempo
    song.row(1).tempo(70000).row(2).end();
    const Generated g = generate(song);
    EXPECT_EQ(g.patterns, 1);
    // The slowest tempo: speed 31 and BPM 33, in the two lowest cells without an effect.
    EXPECT_EQ(g.row(0), (std::vector<Cell>{note_cell(1, 300, 0xF1F), note_cell(2, 61, 0xF21),
                                           note_cell(3, 62, 0xC00), kEmpty}));
    // The fastest: speed 1 and BPM 255, around the cut of the note without a length.
    EXPECT_EQ(g.row(1), (std::vector<Cell>{effect_cell(0xF01), kCut, effect_cell(0xFFF), kEmpty}));
    EXPECT_EQ(g.row(2), (std::vector<Cell>{kCut, kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(63)[2], kEmpty);  // still sounding: never cut by a wrapped length
}

TEST(WritePatterns, AnEmptyTimelineStillGivesOnePattern) {
    Song song;
    const Generated g = generate(song);
    EXPECT_EQ(g.patterns, 1);
    EXPECT_EQ(g.bytes, std::vector<uint8_t>(1024, 0));
}

}  // namespace
}  // namespace kervo
