// Event decoding and note pairing, seen through the timeline they make. Each
// row dumps as "time:" with its events newest first, a note as
// note/program/velocity/duration; 96 ticks per quarter, 24 ticks per row.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/midi_builder.h"
#include "midi/track_stream.h"
#include "support/midi_reading.h"

namespace kervo {
namespace {

using testing::dump_timeline;
using testing::MidiBuilder;
using testing::read_midi;

constexpr const char* kOneNeverEnded = "kervo: Warning -- No note-off before the end of the song: 1 note left out\n";

std::string timeline_of(const MidiBuilder& file, const RunSettings& settings = {}, const std::string& err = "") {
    const auto read = read_midi(file, settings);
    EXPECT_TRUE(read.accepted) << read.out;
    EXPECT_EQ(read.err, err);
    return dump_timeline(*read.timeline);
}

TEST(Decode, LeastLengthsOfMelodicAndDrumNotes) {
    const auto file = MidiBuilder()
                          .track()
                          .on(0, 0, 60, 100)
                          .off(10, 0, 60)  // same row: one row long
                          .on(86, 9, 36, 90)
                          .off(0, 9, 36)  // drums: half a quarter note
                          .on(0, 0, 62, 80)
                          .off(72, 0, 62)  // row 96 to row 168
                          .end_of_track(0);
    EXPECT_EQ(timeline_of(file), "0: 60/0/100/24\n96: 62/0/80/72 0/-37/90/48\n168:\n168:\n");
}

TEST(Decode, OverlappingNotesOfOneKeyPairLastInFirstOut) {
    const auto file = MidiBuilder()
                          .track()
                          .on(0, 0, 60, 100)
                          .on(24, 0, 60, 90)
                          .off(24, 0, 60)
                          .off(24, 0, 60)
                          .end_of_track(0);
    EXPECT_EQ(timeline_of(file), "0: 60/0/100/72\n24: 60/0/90/24\n48:\n72:\n72:\n");

    // Notes of one key under different programs: each note-off ends the newest
    // note of the key whatever the program is now, the note keeps the program
    // of its note-on, and ended notes make room for new ones.
    const auto mixed = MidiBuilder()
                           .track()
                           .on(0, 0, 60, 100)
                           .program(24, 0, 1)
                           .on(0, 0, 60, 91)
                           .on(24, 0, 60, 92)
                           .program(24, 0, 0)
                           .off(0, 0, 60)
                           .program(24, 0, 1)
                           .off(0, 0, 60)
                           .off(24, 0, 60)
                           .on(0, 0, 60, 93)
                           .off(24, 0, 60)
                           .end_of_track(0);
    EXPECT_EQ(timeline_of(mixed),
              "0: 60/0/100/120\n24: 60/1/91/72\n48: 60/1/92/24\n72:\n96:\n120: 60/1/93/24\n144:\n144:\n");
}

TEST(Decode, VelocityZeroEndsANoteAndNoteOffVelocityIsIgnored) {
    const auto file = MidiBuilder()
                          .track()
                          .on(0, 0, 60, 100)
                          .on(24, 0, 60, 0)
                          .on(0, 0, 64, 100)
                          .off(24, 0, 64, 127)
                          .on(0, 0, 67, 1)
                          .running(24, {67, 0})
                          .end_of_track(0);
    EXPECT_EQ(timeline_of(file), "0: 60/0/100/24\n24: 64/0/100/24\n48: 67/0/1/24\n72:\n72:\n");
}

// A program change while a note sounds changes neither the note nor which
// note-off ends it: the note plays the program of its note-on to its own
// note-off, and a note-off with no sounding note left changes nothing. On the
// drum channel programs change nothing at all.
TEST(Decode, ProgramChangeBetweenNoteOnAndNoteOff) {
    const auto file = MidiBuilder()
                          .track()
                          .program(0, 0, 5)
                          .on(0, 0, 60, 100)
                          .program(24, 0, 7)
                          .off(0, 0, 60)
                          .program(24, 0, 5)
                          .off(0, 0, 60)
                          .on(0, 0, 61, 100)
                          .program(24, 0, 9)
                          .off(0, 0, 61)
                          .end_of_track(0);
    EXPECT_EQ(timeline_of(file), "0: 60/5/100/24\n24:\n48: 61/5/100/24\n72:\n72:\n");
    // The performance log that the music keywords read pairs them alike: each
    // note-off names the note it ended, and the one that ended none is not there.
    RunSettings logged;
    logged.delay = 1;
    const auto read = read_midi(file, logged);
    std::vector<const NoteEvent*> ons, offs;
    for (const PerformanceEvent& entry : read.timeline->performance) {
        if (entry.kind == PerformanceEvent::Kind::kNoteOn) ons.push_back(entry.note);
        if (entry.kind == PerformanceEvent::Kind::kNoteOff) offs.push_back(entry.note);
    }
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(offs, ons);
    EXPECT_EQ(read.timeline->first->events, ons[0]);

    const auto drums = MidiBuilder()
                           .track()
                           .on(0, 9, 36, 100)
                           .program(24, 9, 3)
                           .off(24, 9, 36)
                           .end_of_track(0);
    EXPECT_EQ(timeline_of(drums), "0: 0/-37/100/48\n24:\n48:\n48:\n");
}

TEST(Decode, DrumKeysKeepApartInTheirOneList) {
    const auto file = MidiBuilder()
                          .track()
                          .on(0, 9, 36, 100)
                          .on(0, 9, 38, 90)
                          .off(24, 9, 36)
                          .off(24, 9, 36)  // no sounding 36 left: nothing
                          .off(24, 9, 38)
                          .end_of_track(0);
    EXPECT_EQ(timeline_of(file), "0: 0/-39/90/72 0/-37/100/48\n24:\n48:\n72:\n72:\n");
}

// Several drum keys sounding at once share one list, one key twice over: any
// order of their note-offs ends each key's newest note, whichever key began the
// list, and the list takes new notes again afterwards.
TEST(Decode, DrumKeysEndInAnyOrder) {
    struct Note {
        int key;
        int velocity;
        uint32_t on;  // tick
    };
    // Two notes of key 36, the newer one ended first.
    const Note notes[] = {{36, 100, 0}, {38, 90, 24}, {42, 80, 48}, {36, 70, 48}};
    const int orders[][4] = {{36, 36, 38, 42}, {36, 38, 36, 42}, {36, 38, 42, 36}, {38, 36, 36, 42},
                             {38, 36, 42, 36}, {38, 42, 36, 36}, {42, 36, 36, 38}, {42, 38, 36, 36},
                             {36, 42, 38, 36}, {42, 36, 38, 36}, {36, 36, 42, 38}, {36, 42, 36, 38}};
    for (const auto& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(order, order + 4)));
        MidiBuilder file;
        file.track().on(0, 9, 36, 100).on(24, 9, 38, 90).on(24, 9, 42, 80).on(0, 9, 36, 70);
        // What each row should hold, newest link first: a note-off puts its
        // note at the front of its start row.
        std::map<uint32_t, std::string> rows;
        std::set<int> ended;  // indices into notes
        for (int k = 0; k < 4; ++k) {
            file.off(24, 9, order[k]);
            int newest = -1;
            for (int n = 0; n < 4; ++n) {
                if (notes[n].key == order[k] && ended.count(n) == 0 && (newest < 0 || n > newest)) newest = n;
            }
            ended.insert(newest);
            const Note& note = notes[newest];
            const uint32_t off = 72 + 24 * static_cast<uint32_t>(k);
            const uint32_t length = std::max<uint32_t>(off - note.on, 48);  // half a quarter at least
            rows[note.on] = " 0/" + std::to_string(-1 - note.key) + "/" + std::to_string(note.velocity) + "/" +
                            std::to_string(length) + rows[note.on];
        }
        file.on(24, 9, 38, 60).off(72, 9, 38).end_of_track(0);
        rows[168] = " 0/-39/60/72";
        std::string expected;
        for (uint32_t time : {0u, 24u, 48u, 72u, 96u, 120u, 144u, 168u, 240u, 240u}) {
            expected += std::to_string(time) + ":" + rows[time] + "\n";
            rows[time].clear();
        }
        EXPECT_EQ(timeline_of(file), expected);
    }
}

TEST(Decode, DrumChannelFollowsDrumch) {
    const auto file = MidiBuilder()
                          .track()
                          .program(0, 9, 33)
                          .program(0, 0, 4)
                          .on(0, 9, 36, 100)
                          .on(0, 0, 40, 100)
                          .off(24, 9, 36)
                          .off(0, 0, 40)
                          .end_of_track(0);
    struct Case {
        uint8_t drumch;
        const char* timeline;
    };
    const Case cases[] = {
        {9, "0: 40/4/100/24 0/-37/100/48\n24:\n24:\n"},
        {255, "0: 40/4/100/24 36/33/100/24\n24:\n24:\n"},  // -d0: no drum channel
        {0, "0: 0/-41/100/48 36/33/100/24\n24:\n24:\n"},    // -d1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.drumch});
        RunSettings settings;
        settings.drumch = c.drumch;
        EXPECT_EQ(timeline_of(file, settings), c.timeline);
    }
}

// System exclusive and meta events neither set nor clear the running status;
// a long system exclusive event is passed over with a seek.
TEST(Decode, RunningStatusSurvivesSysexAndMeta) {
    std::vector<uint8_t> long_sysex(2000, 0x7E);
    long_sysex.back() = 0xF7;
    const auto file = MidiBuilder()
                          .track()
                          .on(0, 0, 60, 100)
                          .sysex(0, {0x43, 0x10, 0xF7})
                          .meta(0, 0x01, {'t', 'e', 'x', 't'})
                          .running(24, {60, 0})
                          .running(0, {62, 100})
                          .sysex(0, long_sysex)
                          .meta(0, 0x7F, std::vector<uint8_t>(700, 0x90))
                          .running(24, {62, 0})
                          .end_of_track(0);
    EXPECT_EQ(timeline_of(file), "0: 60/0/100/24\n24: 62/0/100/24\n48:\n48:\n");
}

TEST(Decode, FirstEventWithoutStatusIsANoteOnOfChannelOne) {
    const auto file = MidiBuilder().track().running(0, {0x3C, 0x40}).off(24, 0, 60).end_of_track(0);
    EXPECT_EQ(timeline_of(file), "0: 60/0/64/24\n24:\n24:\n");
}

TEST(Decode, TempoChangesInRowsPerMinute) {
    const auto file = MidiBuilder()
                          .track()
                          .tempo(0, 500000)
                          .tempo(0, 600000)
                          .tempo(24, 250000)
                          .tempo(0, 0)  // no meaning: ignored
                          .end_of_track(0);
    EXPECT_EQ(timeline_of(file), "0: tempo=400 tempo=480\n24: tempo=960\n24:\n");
    RunSettings triplets;
    triplets.fract = 9;  // 32 ticks a row
    EXPECT_EQ(timeline_of(MidiBuilder().track().tempo(0, 500000).end_of_track(0), triplets),
              "0: tempo=360\n0:\n");
}

// Whatever a Set Tempo's length says, the track stays in step: the tempo is
// read only from three or more bytes, and the bytes beyond three are skipped.
TEST(Decode, SetTempoOfAnyLengthKeepsTheTrackInStep) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        const char* row0;
    };
    const Case cases[] = {
        {"length 3", {0x07, 0xA1, 0x20}, "0: 60/0/100/24 tempo=480\n"},
        {"length 4", {0x07, 0xA1, 0x20, 0x99}, "0: 60/0/100/24 tempo=480\n"},
        {"length 6", {0x09, 0x27, 0xC0, 0x81, 0x82, 0x83}, "0: 60/0/100/24 tempo=400\n"},
        {"length 2", {0x07, 0xA1}, "0: 60/0/100/24\n"},
        {"length 1", {0x81}, "0: 60/0/100/24\n"},
        {"length 0", {}, "0: 60/0/100/24\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file =
            MidiBuilder().track().meta(0, 0x51, c.data).on(0, 0, 60, 100).off(24, 0, 60).end_of_track(0);
        EXPECT_EQ(timeline_of(file), std::string(c.row0) + "24:\n24:\n");
    }
}

// Bytes of 0x80 and more where data bytes belong keep every index in range:
// note numbers, drum keys and programs above 127 are ignored, velocities kept.
TEST(Decode, StrayHighBytesInDataPositions) {
    const auto file = MidiBuilder()
                          .track()
                          .raw({0x00, 0x90, 0xF5, 0x64})       // note 245: ignored
                          .running(0, {60, 0xF5})              // velocity 245
                          .raw({0x00, 0x99, 0xF5, 0x64})       // drum key 245: ignored
                          .raw({0x00, 0xC1, 0xFE})             // program 254: ignored
                          .raw({0x00, 0x91, 0x40, 0x50})
                          .raw({0x00, 0xB0, 0xF8, 0xF9})       // controller with stray bytes
                          .off(24, 0, 60)
                          .off(0, 9, 0xF5)                     // the same stray key ends it
                          .raw({0x00, 0x80, 0xF5, 0x00})
                          .raw({0x00, 0x81, 0x40, 0x00})
                          .end_of_track(0);
    EXPECT_EQ(timeline_of(file), "0: 64/0/80/24 60/0/245/24\n24:\n24:\n");
}

// A track that runs out of data before its End of Track ends there: its whole
// events count, an event cut short does not, and nothing is read past the end.
TEST(Decode, TrackWithoutEndOfTrackEndsWhereItsDataEnd) {
    struct Case {
        const char* what;
        MidiBuilder file;
        const char* timeline;
        const char* err = "";  // a note cut short with its track is never ended
    };
    const Case cases[] = {
        {"no End of Track", MidiBuilder().track().on(0, 0, 60, 100).off(24, 0, 60), "0: 60/0/100/24\n24:\n24:\n"},
        {"cut inside a note-off",
         MidiBuilder()
             .track()
             .on(0, 0, 60, 100)
             .off(24, 0, 60)
             .end_of_track(0)
             .track()
             .on(0, 0, 62, 100)
             .raw({0x30, 0x80, 62}),
         "0: 60/0/100/24\n24:\n48:\n48:\n", kOneNeverEnded},
        {"cut inside a Set Tempo", MidiBuilder().track().raw({0x00, 0xFF, 0x51, 0x03, 0x07}), "0:\n0:\n"},
        {"cut inside a delta time", MidiBuilder().track().controller(0, 0, 7, 100).raw({0x81}), "0:\n0:\n"},
        {"sysex longer than the file", MidiBuilder().track().on(0, 0, 60, 1).raw({0x00, 0xF0, 0x8F, 0x7F, 0x01}),
         "0:\n0:\n", kOneNeverEnded},
        {"empty chunk", MidiBuilder().track(), "0:\n0:\n"},
        // The track's data fill the first buffer exactly and end inside a Set
        // Tempo that claims 100 bytes: the skip beyond the end of the file cuts
        // the event short as much as a buffer that ran out would. 20 bytes are
        // the notes, the text's head and the cut Set Tempo.
        {"Set Tempo running past a full buffer",
         MidiBuilder()
             .track()
             .on(0, 0, 60, 100)
             .off(24, 0, 60)
             .meta(0, 0x01, std::vector<uint8_t>(TrackStream::kBufferSize - 20, 'x'))
             .raw({0x00, 0xFF, 0x51, 0x64, 0x07, 0xA1, 0x20}),
         "0: 60/0/100/24\n24:\n24:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(timeline_of(c.file, {}, c.err), c.timeline);
    }
}

// Where an event falls against the end of the read buffer changes nothing:
// each kind of event, and the delta times around it, decode alike whether
// they stand whole in the buffer or straddle a refill. A text event in front
// moves them byte by byte across the buffer's end; the same events in the
// middle of the buffer give the expected timeline.
TEST(Decode, EventsAcrossTheBufferEdge) {
    struct Case {
        const char* what;
        std::vector<uint8_t> events;  // from the delta time before the first event on
    };
    const Case cases[] = {
        {"note with its status, then a three-byte delta",
         {0x00, 0x90, 60, 100, 0x81, 0x80, 0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}},
        {"note with its status, then a four-byte delta",
         {0x00, 0x90, 60, 100, 0x81, 0x80, 0x80, 0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}},
        {"a delta of five bytes, padded with leading 0x80",
         {0x00, 0x90, 60, 100, 0x80, 0x80, 0x80, 0x81, 0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}},
        {"running status and a note-off by velocity 0",
         {0x00, 0x90, 60, 100, 0x00, 62, 90, 0x83, 0x60, 60, 0, 0x00, 62, 0, 0x00, 0xFF, 0x2F, 0x00}},
        {"program change",
         {0x00, 0xC0, 24, 0x81, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}},
        {"controller and pitch bend",
         {0x00, 0xB0, 7, 100, 0x00, 0xE0, 0x00, 0x40, 0x8F, 0x7F, 0x90, 60, 100, 0x10, 0x80, 60, 0, 0x00, 0xFF, 0x2F,
          0x00}},
        {"system exclusive",
         {0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x81, 0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}},
        {"tempo", {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x81, 0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0, 0x00, 0xFF,
                   0x2F, 0x00}},
    };
    // The text event takes its data's length and five bytes (delta, FF 01,
    // a two-byte length): the events start at that offset in the track.
    const auto file_with_events_at = [](std::size_t offset, const std::vector<uint8_t>& events) {
        return MidiBuilder().track().meta(0, 0x01, std::vector<uint8_t>(offset - 5, 'x')).raw(events);
    };
    constexpr std::size_t kBuffer = TrackStream::kBufferSize;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = timeline_of(file_with_events_at(kBuffer / 2, c.events));
        for (std::size_t before_end = 1; before_end <= c.events.size() + 1; ++before_end) {
            SCOPED_TRACE("bytes before the buffer's end: " + std::to_string(before_end));
            EXPECT_EQ(timeline_of(file_with_events_at(kBuffer - before_end, c.events)), expected);
        }
    }
}

}  // namespace
}  // namespace kervo
