#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "pattern/generator.h"
#include "support/test_support.h"

namespace kervo {

void PrintTo(const ChannelCell& c, std::ostream* os) {
    *os << "{sample " << c.sample_number << ", pitch " << c.pitch << ", effect 0x" << std::hex << c.effect
        << std::dec << "}";
}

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

const ChannelCell kEmpty{};
const ChannelCell kCut{0, 0, 0xC00};
ChannelCell note_cell(uint16_t sample, uint16_t pitch, uint16_t effect = 0) { return {sample, pitch, effect}; }
ChannelCell effect_cell(uint16_t effect) { return {0, 0, effect}; }

// Keeps every pattern it is handed.
class RecordingSink : public PatternSink {
public:
    std::vector<Pattern> patterns;
    void put_pattern(const Pattern& pattern) override { patterns.push_back(pattern); }
};

struct Generated {
    uint16_t patterns = 0;
    std::vector<Pattern> handed;
    std::string out;
    std::string err;

    // The cells of one song row, counted through the patterns one after another.
    std::vector<ChannelCell> row(uint32_t song_row) const {
        const std::size_t p = song_row / kRowsPerPattern;
        if (p >= handed.size()) {
            ADD_FAILURE() << "row " << song_row << " was not generated";
            return {};
        }
        const Pattern& pattern = handed[p];
        const PatternRow& cells = pattern.rows[song_row % kRowsPerPattern];
        return {cells.begin(), cells.begin() + pattern.channels};
    }
};

Generated generate(const Song& song, RunSettings settings = {}, const SlotTable& slots = four_slots()) {
    testing::CapturedConsole console;
    RecordingSink sink;
    Generated g;
    g.patterns = generate_patterns(song.timeline, slots, settings, kMaxPatterns, sink, console.console);
    g.handed = std::move(sink.patterns);
    g.out = console.out.str();
    g.err = console.err.str();
    return g;
}

RunSettings with_stats() {
    RunSettings settings;
    settings.stats = 1;
    return settings;
}

// Each timeline row plays once, in the song row of its time, whatever lies
// between; the song ends with the pattern of the last row before the end row,
// even when the end row stands below it.
TEST(GeneratePatterns, TimelineRowsPlayOnceAtTheirSongRows) {
    struct Case {
        uint32_t last_row;
        uint32_t end_row;
        uint16_t patterns;
    };
    const Case cases[] = {{1, 1, 1}, {3, 3, 1}, {63, 63, 1}, {64, 64, 2}, {127, 127, 2}, {128, 128, 3}, {5, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_row);
        Song song;
        song.row(0).note(60, 0, 64, 200).row(c.last_row).note(62, 1, 64, 200).row(c.end_row);
        const Generated g = generate(song);
        EXPECT_EQ(g.patterns, c.patterns);
        ASSERT_EQ(g.handed.size(), c.patterns);
        for (uint32_t r = 0; r < uint32_t{c.patterns} * kRowsPerPattern; ++r) {
            SCOPED_TRACE(r);
            std::vector<uint16_t> samples;
            for (const ChannelCell& cell : g.row(r))
                if (cell.sample_number != 0) samples.push_back(cell.sample_number);
            const std::vector<uint16_t> expected = r == 0 ? std::vector<uint16_t>{1}
                                                   : r == c.last_row ? std::vector<uint16_t>{2}
                                                                     : std::vector<uint16_t>{};
            EXPECT_EQ(samples, expected);
        }
    }
}

TEST(GeneratePatterns, FourNotesFillTheChannelsInListOrderAndAFifthStealsOrIsDropped) {
    struct Case {
        const char* name;
        uint32_t first_four_rows;
        std::vector<ChannelCell> row0;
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

TEST(GeneratePatterns, ANoteEndingHereGivesUpItsChannelWithoutMovingTheStart) {
    Song song;
    song.row(10).note(60, 0, 64, 1)              // channel 1 by the free scan; the start moves to 2
        .row(11).note(62, 1, 64, 1)              // channel 1 again: its note ends here
        .row(20).dropped().tempo(500).note(64, 2, 64, 4)  // free scan from 2 although 1 is free
        .row(21).note(65, 3, 64, 4)
        .end();
    const Generated g = generate(song);
    EXPECT_EQ(g.row(10), (std::vector<ChannelCell>{note_cell(1, 60), kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(11), (std::vector<ChannelCell>{note_cell(2, 62), kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(12), (std::vector<ChannelCell>{kCut, kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(20), (std::vector<ChannelCell>{kEmpty, note_cell(3, 64), kEmpty, kEmpty}));
    EXPECT_EQ(g.row(21), (std::vector<ChannelCell>{kEmpty, kEmpty, note_cell(4, 65), kEmpty}));
    EXPECT_EQ(g.row(24), (std::vector<ChannelCell>{kEmpty, kCut, kEmpty, kEmpty}));
}

// The free scan goes round from the channel after the last one it gave,
// past the last channel to the first, with any number of channels.
TEST(GeneratePatterns, TheFreeScanWrapsRoundToTheFirstChannel) {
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

// A note whose sample has an envelope with a release keeps its channel after
// its note-off as a tail (MOD: its release written as volume steps): a new
// note takes a silent channel first, then the quietest tail, and only then a
// sounding note's channel; plainly and with smartchan alike.
TEST(GeneratePatterns, NewNotesTakeSilentChannelsBeforeTailsAndTailsBeforeSoundingNotes) {
    Instrument released;
    released.envelope = VolumeEnvelope{0, 0, 0, 64, 1000};  // 96 dB a second: silent after 4 rows of 120 ms
    Instrument plain;
    SlotTable slots = four_slots();
    slots.slots[0].instrument = &released;
    slots.slots[1].instrument = &plain;
    struct Case {
        const char* name;
        int channels;
        bool smartchan;
        int ending_slot;                  // of the notes that end in rows 2 and 3 on channels 1 and 2
        std::vector<int> arriving_notes;  // in row 3: the channel each takes
    };
    const Case cases[] = {
        // Without a release the note ending in row 3 leaves a cut, which the
        // arriving note takes; with one, a tail, passed over for the silent
        // channel 4.
        {"cut", 4, false, 1, {2}},
        {"tail plainly", 4, false, 0, {4}},
        {"tail with smartchan", 4, true, 0, {4}},
        // No silent channel: the quieter tail (released in row 2) first, then
        // the other, while the long note of channel 3 sounds on.
        {"tails plainly", 3, false, 0, {1, 2}},
        {"tails with smartchan", 3, true, 0, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunSettings settings;
        settings.maxchan = static_cast<int16_t>(c.channels);
        settings.smartchan = c.smartchan ? 1 : 0;
        Song song;
        song.row(0).note(60, static_cast<int8_t>(c.ending_slot), 64, 2);
        song.row(1).note(61, static_cast<int8_t>(c.ending_slot), 64, 2).note(40, 1, 64, 100);
        song.row(3);
        for (std::size_t i = 0; i < c.arriving_notes.size(); ++i) song.note(static_cast<int16_t>(70 + i), 2, 64, 8);
        song.row(4).end();
        const Generated g = generate(song, settings, slots);
        EXPECT_EQ(g.row(1)[2], note_cell(2, 40));
        const std::vector<ChannelCell> row = g.row(3);
        for (std::size_t i = 0; i < c.arriving_notes.size(); ++i)
            EXPECT_EQ(row[static_cast<std::size_t>(c.arriving_notes[i] - 1)].pitch, 70 + i) << "note " << i;
        EXPECT_EQ(row[2].sample_number, 0);
    }
}

// MOD and MTM write an envelope as volume steps: each row's lands on the
// volume nearest the envelope in decibels, and a release holds volume 1 (36 dB
// down) until the envelope is under half of it (42 dB), then falls silent.
TEST(GeneratePatterns, EnvelopeStepsPlayTheNearestVolumeAndHoldVolumeOneUntilUnderHalfOfIt) {
    struct Case {
        const char* name;
        uint8_t volume;
        VolumeEnvelope envelope;
        uint32_t rows;  // held
        // The volume channel 1 plays at each row's end; -1 any but silence.
        std::vector<int> volumes;
    };
    const Case cases[] = {
        // 23 at a sustain of 4 (of 64) is 1.44: nearer 2 than 1 in decibels
        // (33.0 dB down, against 30.1 and 36.1).
        {"sustain", 23, VolumeEnvelope{0, 0, 0, 4, 0}, 4, {23, 2, 2, 2}},
        // 24 dB a second from the note-off in row 1, rows of 120 ms: the
        // middle of row 15 lies 41.8 dB down, of row 16 44.6.
        {"release", 64, VolumeEnvelope{0, 0, 0, 64, 4000}, 1,
         {64, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Instrument instrument;
        instrument.envelope = c.envelope;
        SlotTable slots = four_slots();
        slots.slots[0].instrument = &instrument;
        Song song;
        song.row(0).note(60, 0, c.volume, c.rows).row(static_cast<uint32_t>(c.volumes.size())).end();
        const Generated g = generate(song, {}, slots);
        int volume = 64;
        for (std::size_t r = 0; r < c.volumes.size(); ++r) {
            SCOPED_TRACE(r);
            const uint16_t effect = g.row(static_cast<uint32_t>(r))[0].effect;
            // Speed 6: a slide moves the volume on five ticks of the row.
            if ((effect & 0xF00) == 0xC00) volume = effect & 0xFF;
            if ((effect & 0xF00) == 0xA00)
                volume = std::clamp(volume + 5 * ((effect >> 4 & 15) - (effect & 15)), 0, 64);
            if (c.volumes[r] < 0) {
                EXPECT_GT(volume, 0);
            } else {
                EXPECT_EQ(volume, c.volumes[r]);
            }
        }
    }
}

// A release starts from the volume the note's channel plays at: a fast one
// (96 dB a second, 11.5 dB through a row of 120 ms) slides down from it in
// its first row, rather than jumping to the level of the row's middle, 6 dB
// down at once, as a step from an unknown volume would.
TEST(GeneratePatterns, AReleaseSlidesOnFromTheNotesVolume) {
    for (const uint32_t held : {1u, 3u}) {
        SCOPED_TRACE(held);
        Instrument instrument;
        instrument.envelope = VolumeEnvelope{0, 0, 0, 64, 1000};
        SlotTable slots = four_slots();
        slots.slots[0].instrument = &instrument;
        Song song;
        song.row(0).note(60, 0, 64, held).row(held + 4).end();
        const Generated g = generate(song, {}, slots);
        const uint16_t first = g.row(held)[0].effect;
        EXPECT_EQ(first & 0xFF0, 0xA00) << std::hex << first;
        EXPECT_NE(first & 0x00F, 0) << std::hex << first;
    }
}

// With pan, bend and expression (MOD), a held note's envelope step and one
// other effect want the note's cell in row 2: the one that loses more by
// waiting takes it, weighed on one scale, and what loses waits for a later
// row. A decay of 36 dB in 480 ms steps about 9 dB a row, one to half the
// level in 2400 ms under half a decibel; against them a swing of the pan
// across or by one step, a bend of a semitone or of 12 cents, a swell. A
// swell carries the envelope's level, so a step's set volume never beats
// it, however small. A tempo change never gives way.
TEST(GeneratePatterns, AnEnvelopeStepTakesTheColumnWhereItLosesMost) {
    enum class Rival { kSwell, kPan, kPitch, kTempo };
    struct Case {
        const char* name;
        bool fast_decay;
        Rival rival;
        double size;  // the swell's volume, the pan, the bend's cents, the rows per minute
        bool step_wins;
    };
    const Case cases[] = {
        {"a swell takes a fast step's column", true, Rival::kSwell, 40, false},
        {"slow step loses to a deep swell", false, Rival::kSwell, 16, false},
        {"fast step beats a pan step", true, Rival::kPan, 76, true},
        {"slow step loses to a swing across", false, Rival::kPan, 127, false},
        {"fast step beats a slight bend", true, Rival::kPitch, 12, true},
        {"slow step loses to a semitone", false, Rival::kPitch, 100, false},
        {"a tempo change holds against a fast step", true, Rival::kTempo, 400, false},
    };
    const auto is_step = [](uint16_t e) { return (e & 0xF00) == 0xA00 || (e & 0xF00) == 0xC00; };
    const auto is_rival = [](Rival rival, uint16_t e) {
        switch (rival) {
        case Rival::kSwell: return (e & 0xF00) == 0xC00;
        case Rival::kPan: return (e & 0xFF0) == 0xE80;
        case Rival::kPitch:
            return (e & 0xF00) == 0x100 || (e & 0xF00) == 0x200 || (e & 0xFF0) == 0xE10 || (e & 0xFF0) == 0xE20 ||
                   (e & 0xFF0) == 0xE50;
        case Rival::kTempo: return (e & 0xF00) == 0xF00;
        }
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instrument decaying;
        decaying.envelope = c.fast_decay ? VolumeEnvelope{0, 0, 480, 1, 0} : VolumeEnvelope{0, 0, 2400, 32, 0};
        SlotTable slots = four_slots();
        slots.slots[0].instrument = &decaying;
        RunSettings settings;
        settings.maxchan = 1;  // so that a tempo change finds no other column
        settings.pan = 1;
        settings.bend = 1;
        settings.expression = 1;
        // The note alone, and with its rival in row 2.
        const auto song = [&](bool rival) {
            Song s;
            s.row(0).note(60, 0, 64, 16);
            s.row(2);
            if (rival && c.rival == Rival::kTempo) s.tempo(static_cast<uint32_t>(c.size));
            s.row(16).end();
            s.timeline.first->events->id = 0;
            NotePlays& plays = s.timeline.plays;
            plays.notes.push_back(NotePlay{true, 0, 72, false, 0, 1.0, 0, 0});
            plays.placements.push_back(NotePlacement{});
            plays.loudest = 1.0;
            if (!rival) return s;
            if (c.rival == Rival::kSwell) {
                plays.gains[0].push_back(ChannelGain{2, c.size / 64.0});
                plays.notes[0].swell_end = 1;
            }
            if (c.rival == Rival::kPan) plays.pans[0].push_back(ChannelPan{2, static_cast<uint8_t>(c.size)});
            if (c.rival == Rival::kPitch) plays.bends[0].push_back(ChannelBend{2, static_cast<float>(c.size)});
            return s;
        };
        const Generated alone = generate(song(false), settings, slots);
        const Generated g = generate(song(true), settings, slots);
        const uint16_t step = alone.row(2)[0].effect;
        const uint16_t contested = g.row(2)[0].effect;
        ASSERT_TRUE(is_step(step)) << std::hex << step;
        if (c.step_wins) {
            EXPECT_EQ(contested, step) << std::hex << contested;
        } else {
            EXPECT_NE(contested, step) << std::hex << contested;
            EXPECT_TRUE(is_rival(c.rival, contested)) << std::hex << contested;
        }
        // What lost waits: the rival while the fast decay's steps lose more
        // (to row 4, where the decay ends), the step only for the row.
        const uint32_t loser_row = c.step_wins ? 5 : 3;
        for (uint32_t r = 3; r < loser_row; ++r) EXPECT_TRUE(is_step(g.row(r)[0].effect)) << "row " << r;
        const uint16_t loser = g.row(loser_row)[0].effect;
        EXPECT_TRUE(c.step_wins ? is_rival(c.rival, loser) : is_step(loser)) << std::hex << loser;
    }
}

TEST(GeneratePatterns, TwoNotesEndAndOneArrives) {
    Song song;
    song.row(0).note(60, 0, 64, 5).note(61, 1, 64, 5).row(5).note(62, 2, 64, 2).end();
    const Generated g = generate(song);
    EXPECT_EQ(g.row(5), (std::vector<ChannelCell>{note_cell(3, 62), kCut, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(7), (std::vector<ChannelCell>{kCut, kEmpty, kEmpty, kEmpty}));
}

TEST(GeneratePatterns, LongNotesKeepTakingChannelOne) {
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

TEST(GeneratePatterns, VolumeEffectOnlyWhenTheVolumeDiffersFromTheDefault) {
    Song song;
    song.row(0).note(60, 0, 64, 8).note(60, 1, 40, 8).note(60, 2, 1, 8).row(1).end();
    const Generated g = generate(song);
    EXPECT_EQ(g.row(0), (std::vector<ChannelCell>{note_cell(1, 60), note_cell(2, 60, 0xC28), note_cell(3, 60, 0xC01),
                                           kEmpty}));
}

TEST(GeneratePatterns, TempoPlacementInRowZero) {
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
        for (const ChannelCell& cell : g.row(0)) effects.push_back(cell.effect);
        EXPECT_EQ(effects, c.effects);
    }
}

TEST(GeneratePatterns, SeveralTempoChangesInOneRowPlayTheLatest) {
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
    EXPECT_EQ(g.row(2), (std::vector<ChannelCell>{effect_cell(0xF3C), kEmpty, kEmpty, kEmpty}));
}

TEST(GeneratePatterns, TheSpeedAndBpmPlayedSoFarDecideLaterChanges) {
    Song song;
    song.row(0).note(60, 0, 10, 8).note(60, 1, 20, 8).note(60, 2, 30, 8).note(60, 3, 40, 8).tempo(1024);
    // Now at speed 6 and BPM 255: 1020 rows a minute is exactly that, 1000 is BPM 250.
    song.row(1).tempo(1020).row(2).tempo(1000).row(3).end();
    const Generated g = generate(song);
    EXPECT_EQ(g.row(0)[3], note_cell(4, 60, 0xFFF));
    EXPECT_EQ(g.row(1), (std::vector<ChannelCell>{kEmpty, kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(2), (std::vector<ChannelCell>{effect_cell(0xFFA), kEmpty, kEmpty, kEmpty}));
}

TEST(GeneratePatterns, ATempoChangeNeverTakesTheCellOfANoteCut) {
    // Row 4: three cuts and a quiet note in the place of the fourth, the only
    // cell that can give up its effect, however far its volume is from 64.
    Song song;
    song.row(0).note(60, 0, 64, 4).note(60, 1, 64, 4).note(60, 2, 64, 4).note(60, 3, 64, 4);
    song.row(4).note(60, 3, 10, 8).tempo(480).row(5).end();
    Generated g = generate(song);
    EXPECT_EQ(g.row(4), (std::vector<ChannelCell>{note_cell(4, 60, 0xF78), kCut, kCut, kCut}));

    // Row 1: nothing but cuts. The change waits one row rather than leave a note ringing.
    Song cuts;
    cuts.row(0).note(60, 0, 64, 1).note(60, 1, 64, 1).note(60, 2, 64, 1).note(60, 3, 64, 1);
    cuts.row(1).tempo(480).row(2).end();
    g = generate(cuts);
    EXPECT_EQ(g.row(1), (std::vector<ChannelCell>{kCut, kCut, kCut, kCut}));
    EXPECT_EQ(g.row(2), (std::vector<ChannelCell>{effect_cell(0xF78), kEmpty, kEmpty, kEmpty}));
}

TEST(GeneratePatterns, TheLastPatternIsCompleted) {
    Song song;
    song.row(0).note(60, 0, 64, 100).row(70).note(62, 1, 64, 4).end();
    const Generated g = generate(song);
    EXPECT_EQ(g.patterns, 2);
    ASSERT_EQ(g.handed.size(), 2u);
    EXPECT_EQ(g.row(70)[1], note_cell(2, 62));
    EXPECT_EQ(g.row(74)[1], kCut);
    EXPECT_EQ(g.row(100)[0], kCut);
}

TEST(GeneratePatterns, PatternLimit) {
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
        EXPECT_EQ(g.handed.size(), 128u);
        // A timeline made by hand has no end tick: the song ends with its last row.
        EXPECT_EQ(g.err, c.warned ? "kervo: Warning -- Pattern limit 128 reached. Aborting!\n"
                                    "kervo: Warning -- The module holds 17:04 of 17:04: 1 note left out; "
                                    "-f8t holds all of it; XM's 256 patterns (a \"modfmt 3\" line) hold all of it\n"
                                  : "");
        EXPECT_EQ(g.out, " Number of dropped notes: 0\n");
    }
}

TEST(GeneratePatterns, MalformedEventsStayWithinTheTables) {
    Song song;
    song.row(0)
        .note(300, 0, 64, 2)      // past the module pitches: the format plays its highest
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
    EXPECT_EQ(g.row(0), (std::vector<ChannelCell>{note_cell(1, 300, 0xF1F), note_cell(2, 61, 0xF21),
                                           note_cell(3, 62, 0xC00), kEmpty}));
    // The fastest: speed 1 and BPM 255, around the cut of the note without a length.
    EXPECT_EQ(g.row(1), (std::vector<ChannelCell>{effect_cell(0xF01), kCut, effect_cell(0xFFF), kEmpty}));
    EXPECT_EQ(g.row(2), (std::vector<ChannelCell>{kCut, kEmpty, kEmpty, kEmpty}));
    EXPECT_EQ(g.row(63)[2], kEmpty);  // still sounding: never cut by a wrapped length
}

// A channel count that no configuration allows is held to 1..32, never used to index.
TEST(GeneratePatterns, ChannelCountsOutOfRangeAreHeldToTheNearest) {
    for (const auto& [maxchan, channels] : {std::pair{0, 1}, {-3, 1}, {1, 1}, {32, 32}, {99, 32}}) {
        SCOPED_TRACE(maxchan);
        RunSettings settings;
        settings.maxchan = static_cast<int16_t>(maxchan);
        Song song;
        song.row(0).note(60, 0, 64, 2).end();
        const Generated g = generate(song, settings);
        ASSERT_EQ(g.handed.size(), 1u);
        EXPECT_EQ(g.handed[0].channels, channels);
        EXPECT_EQ(g.row(0)[0], note_cell(1, 60));
        EXPECT_EQ(g.row(2)[0], kCut);
    }
}

TEST(GeneratePatterns, AnEmptyTimelineStillGivesOnePattern) {
    Song song;
    const Generated g = generate(song);
    EXPECT_EQ(g.patterns, 1);
    ASSERT_EQ(g.handed.size(), 1u);
    for (uint32_t r = 0; r < kRowsPerPattern; ++r) EXPECT_EQ(g.row(r), std::vector<ChannelCell>(4, kEmpty));
}

}  // namespace
}  // namespace kervo
