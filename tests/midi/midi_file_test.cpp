/*
 * Checks how a MIDI file's header and chunk layout decide whether it is read, and how division and
 * fraction set the row length. Most tests build a small file with MidiBuilder, pass it to
 * read_midi, then compare the accepted flag, the console text and the timeline. Raw byte arrays go
 * through a TempDir and read_midi_file_at instead. The row arithmetic is also called directly, and
 * the last test reads an installed song folder, skipping itself when it finds no files.
 */
#include "midi/midi_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/midi_builder.h"
#include "support/midi_reading.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::dump_timeline;
using testing::MidiBuilder;
using testing::read_midi;
using testing::read_midi_file_at;
using testing::TempDir;

// A valid file that the tests alter in one respect, so a refusal can be put down to that change.
// The note lasts 24 ticks, one row at 96 ticks a quarter note.
MidiBuilder one_note() { return MidiBuilder().track().on(0, 0, 60, 100).off(24, 0, 60).end_of_track(0); }

// Works on its own copy, so the source stays whole. The size must not exceed the current one, or
// resize would append zero bytes instead of cutting.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST(MidiHeader, RefusedWithoutANoticeOfItsOwn) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> wrong_magic = one_note().bytes();
    wrong_magic[3] = 'D';
    std::vector<uint8_t> format_high_byte = one_note().bytes();
    // Byte 8 is the high byte of the big-endian format field. The low byte alone would still be an
    // accepted format, so this catches a reader that ignores the high one.
    format_high_byte[8] = 1;
    // The header takes 14 bytes: 4 of magic, 4 of length, then 2 each for format, track count and
    // division. Nine bytes stop halfway through the format, and thirteen leave half a division.
    const Case cases[] = {
        {"empty file", {}},
        {"not MThd", wrong_magic},
        {"header length 7", one_note().header_length(7).bytes()},
        {"format 2", one_note().format(2).bytes()},
        {"format 256", format_high_byte},
        {"only the first nine bytes", cut(one_note().bytes(), 9)},
        {"cut inside the division", cut(one_note().bytes(), 13)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto read = read_midi_file_at(dir.write("x.mid", c.bytes));
        EXPECT_FALSE(read.accepted);
        EXPECT_EQ(read.out, "");
        EXPECT_EQ(read.err, "");
        EXPECT_EQ(read.timeline->first, nullptr);
    }
}

TEST(MidiHeader, FormatsZeroAndOneAndAFileOfJustTheHeader) {
    EXPECT_TRUE(read_midi(one_note().format(0)).accepted);
    EXPECT_TRUE(read_midi(one_note().format(1)).accepted);
    // 14 bytes declaring no track: nothing to read, but nothing missing.
    const auto empty = read_midi(MidiBuilder().declared_tracks(0));
    EXPECT_TRUE(empty.accepted);
    EXPECT_NE(empty.timeline->first, nullptr);
}

TEST(MidiHeader, MissingAndUnreadableFilesAreRefused) {
    TempDir dir;
    EXPECT_FALSE(read_midi_file_at(dir.file("missing.mid")).accepted);
    EXPECT_FALSE(read_midi_file_at(dir.path().string()).accepted);  // a directory opens but does not read
}

TEST(MidiHeader, SmpteDivisionIsRefusedWithANotice) {
    const auto file = one_note().division(0xE728);  // -25 frames, 40 ticks a frame
    auto loud = read_midi(file);
    EXPECT_FALSE(loud.accepted);
    EXPECT_EQ(loud.out, "** Slack programmer error -- SMPTE frames not supported **\n");
    RunSettings quiet;
    quiet.quiet = 1;
    auto silent = read_midi(file, quiet);
    EXPECT_FALSE(silent.accepted);
    EXPECT_EQ(silent.out, "");
}

TEST(MidiHeader, NocopyFindsOnlyACopyrightNoticeFirstBehindAOneByteDelta) {
    const std::vector<uint8_t> notice{'(', 'c', ')'};
    struct Case {
        const char* what;
        MidiBuilder file;
        bool refused;
    };
    // A delta of 127 is the largest that fits one byte, while 128 is written as 81 00 and pushes
    // the meta event one byte further, out of the place that is checked. A notice behind another
    // event is not looked for either.
    const Case cases[] = {
        {"first event, delta 0", MidiBuilder().track().meta(0, 0x02, notice).end_of_track(0), true},
        {"first event, delta 127", MidiBuilder().track().meta(127, 0x02, notice).end_of_track(0), true},
        {"behind a two-byte delta", MidiBuilder().track().meta(128, 0x02, notice).end_of_track(0), false},
        {"not first in the track",
         MidiBuilder().track().meta(0, 0x03, {'a'}).meta(0, 0x02, notice).end_of_track(0), false},
        {"a text event first", MidiBuilder().track().meta(0, 0x01, notice).end_of_track(0), false},
    };
    RunSettings nocopy;
    nocopy.nocopy = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = read_midi(c.file, nocopy);
        EXPECT_EQ(read.accepted, !c.refused);
        EXPECT_EQ(read.out, c.refused ? "** NOCOPY option set and copyright notice found in file **\n" : "");
        EXPECT_TRUE(read_midi(c.file).accepted);  // without nocopy every one is read
    }
    // nocopy stays set, so quiet is tested on top of it: the refusal remains and just the message
    // goes.
    nocopy.quiet = 1;
    const auto quiet = read_midi(cases[0].file, nocopy);
    EXPECT_FALSE(quiet.accepted);
    EXPECT_EQ(quiet.out, "");
}

TEST(MidiHeader, TooFewTrackChunksEndPrematurelyEvenWhenQuiet) {
    const auto file = MidiBuilder().declared_tracks(3).track().end_of_track(0).track().end_of_track(0);
    for (int16_t quiet : {0, 1}) {
        SCOPED_TRACE(quiet);
        RunSettings settings;
        settings.quiet = quiet;
        const auto read = read_midi(file, settings);
        EXPECT_FALSE(read.accepted);
        EXPECT_EQ(read.out, "** MIDI file ends prematurely **\n");
        EXPECT_EQ(read.timeline->first, nullptr);
    }
    // The length field of the last chunk cut short counts as no chunk.
    auto bytes = MidiBuilder().track().end_of_track(0).track().end_of_track(0).bytes();
    // The last chunk is 4 bytes of type, 4 of length and 4 of End of Track (00 FF 2F 00). Taking
    // off 4 + 2 removes the event and half the length field.
    bytes.resize(bytes.size() - 4 - 2);
    TempDir dir;
    EXPECT_EQ(read_midi_file_at(dir.write("cut.mid", bytes)).out, "** MIDI file ends prematurely **\n");
}

TEST(MidiHeader, ChunksBeyondTheDeclaredCountAreIgnored) {
    const auto read = read_midi(MidiBuilder()
                                    .declared_tracks(1)
                                    .track()
                                    .on(0, 0, 60, 100)
                                    .off(24, 0, 60)
                                    .end_of_track(0)
                                    .track()
                                    .on(0, 0, 72, 100)
                                    .off(48, 0, 72)
                                    .end_of_track(0));
    ASSERT_TRUE(read.accepted);
    // A note 72 in row 0, or a row at 48, would show that the second chunk was read.
    EXPECT_EQ(dump_timeline(*read.timeline), "0: 60/0/100/24\n24:\n24:\n");
}

// The walk from chunk to chunk uses the lengths and never looks at the chunk
// types; a track itself reads on to its End of Track whatever its length says.
TEST(MidiHeader, TracksAreNotBoundedByTheirChunkLength) {
    // The stated length covers just the note-on: delta, status, key and velocity. A reader that
    // stopped there would miss the note-off at tick 96 and the End of Track.
    auto file = MidiBuilder()
                    .track("XYZW")
                    .chunk_length(4)
                    .on(0, 0, 60, 100)
                    .off(96, 0, 60)
                    .end_of_track(0);
    const auto read = read_midi(file);
    ASSERT_TRUE(read.accepted);
    EXPECT_EQ(dump_timeline(*read.timeline), "0: 60/0/100/96\n96:\n96:\n");
}

TEST(TicksPerRow, WorkedValues) {
    struct Case {
        int16_t division;
        int16_t fract;
        uint16_t ticks;
    };
    // An even fraction gives division * 4 / fract, so 96 and 16 make 384 / 16 = 24. An odd one
    // means triplets of the even number below it: 9 divides by 8 * 3 / 2 = 12, giving 384 / 12 =
    // 32. Remainders are dropped, as in 16384 / 12 = 1365.
    const Case cases[] = {
        {96, 16, 24}, {96, 8, 48}, {96, 32, 12}, {96, 9, 32}, {96, 17, 16}, {480, 16, 120}, {480, 9, 160},
        {100, 16, 25},
        // Where a 16-bit product would overflow: the true values.
        {8192, 16, 2048}, {4096, 9, 1365}, {15360, 16, 3840}, {32767, 2, 65534}, {32767, 3, 43689},
        // The smallest row that still holds a tick.
        {4, 16, 1}, {3, 9, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.division) + " / " + std::to_string(c.fract));
        EXPECT_EQ(ticks_per_row_for(c.division, c.fract), std::optional<uint16_t>(c.ticks));
    }
}

TEST(TicksPerRow, UnusableValuesEndTheRunWithAClearLine) {
    struct Case {
        int16_t division;
        int16_t fract;
    };
    // A fraction of 1 has the triplet divisor (1 - 1) * 3 / 2 = 0. Zero and negative fractions and
    // a zero division are refused too, as are pairs whose row rounds down to no tick: 12 / 16, 384
    // / 512 and 8 / 12.
    const Case cases[] = {{96, 1}, {96, 0}, {96, -16}, {96, -3}, {0, 16}, {3, 16}, {96, 512}, {2, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.division) + " / " + std::to_string(c.fract));
        EXPECT_EQ(ticks_per_row_for(c.division, c.fract), std::nullopt);
    }
    RunSettings settings;
    settings.fract = 1;
    try {
        read_midi(one_note().division(96), settings);
        FAIL() << "no Fatal thrown";
    } catch (const Fatal& fatal) {
        EXPECT_EQ(fatal.line, "kervo: Cannot quantize with a fraction of 1 at 96 ticks per quarter note");
    }
    // The fraction is usable again, so it is the division of 0 that throws.
    settings.fract = 16;
    EXPECT_THROW(read_midi(one_note().division(0), settings), Fatal);
}

TEST(TicksPerRow, TimelineGetsTheRowLengthsAndDefaultTempo) {
    struct Case {
        uint16_t division;
        int16_t fract;
        uint16_t ticks, half, tempo;
    };
    // The tempo is 60000000 / ticks * division / 500000 in whole numbers, 500000 being MIDI's
    // default microseconds per quarter note. For 96 and 16 that is 2500000 * 96 / 500000 = 480.
    // The half row rounds down: 25 gives 12, and a one-tick row gives 0.
    const Case cases[] = {
        {96, 16, 24, 12, 480}, {100, 16, 25, 12, 480}, {480, 9, 160, 80, 360}, {96, 8, 48, 24, 240},
        // 60000000 / 1 * 96 keeps its low 32 bits (1465032704) before the division.
        {96, 384, 1, 0, 2930},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.division) + " / " + std::to_string(c.fract));
        RunSettings settings;
        settings.fract = c.fract;
        const auto read = read_midi(one_note().division(c.division), settings);
        ASSERT_TRUE(read.accepted);
        EXPECT_EQ(read.timeline->division, static_cast<int16_t>(c.division));
        EXPECT_EQ(read.timeline->ticks_per_row, c.ticks);
        EXPECT_EQ(read.timeline->half_row, c.half);
        EXPECT_EQ(read.timeline->default_tempo, c.tempo);
    }
}

TEST(MidiFile, StatisticsOpeningLinesOnlyWithStats) {
    // Two tracks are declared but one is present: the statistics give the declared count, and come
    // before the missing chunk is reported.
    const auto file = MidiBuilder().declared_tracks(2).track().end_of_track(0);
    RunSettings stats;
    stats.stats = 1;
    stats.quiet = 1;  // -q does not silence the statistics
    EXPECT_EQ(read_midi(file, stats).out,
              " Ticks to quantize: 24\n Number of tracks: 2\n** MIDI file ends prematurely **\n");
    EXPECT_EQ(read_midi(file).out, "** MIDI file ends prematurely **\n");
}

// Every file of a real song collection reads without error, with notes.
TEST(MidiFile, RealMultiTrackFilesRead) {
    const std::filesystem::path folder = "/usr/share/planetblupi/music";
    std::vector<std::string> files;
    std::error_code error;
    // Given an error_code, the iterator for a missing folder is simply the end iterator instead of
    // an exception, which leads to the skip below.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".mid") files.push_back(entry.path().string());
    }
    if (files.empty()) GTEST_SKIP() << "no MIDI files in " << folder << " (package planetblupi-music-midi)";
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        RunSettings settings;
        settings.stats = 1;
        const auto read = read_midi_file_at(path, settings);
        ASSERT_TRUE(read.accepted) << read.out;
        EXPECT_EQ(read.out.find("**"), std::string::npos);
        std::size_t notes = 0;
        uint32_t previous = 0;
        const TimelineRow* last = nullptr;
        for (const TimelineRow* row = read.timeline->first; row != nullptr; row = row->next) {
            // Rows must rise in time except for the last: the end row may repeat the time before
            // it or even lie below it, as when a song ending at tick 108 has rows 120 and then 96.
            if (last != nullptr && row->next != nullptr) {
                EXPECT_GT(row->time, previous);
            }
            for (const NoteEvent* event = row->events; event != nullptr; event = event->next) {
                // Tempo changes sit in the same list as the notes, so they are left out of the
                // count and the length check.
                if (event->note != kTempoEvent) {
                    ++notes;
                    EXPECT_GE(event->duration, read.timeline->ticks_per_row);
                }
            }
            previous = row->time;
            last = row;
        }
        EXPECT_GT(notes, 0u);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->events, nullptr);
    }
}

}  // namespace
}  // namespace kervo
