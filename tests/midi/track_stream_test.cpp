#include "midi/track_stream.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "midi/midi_file.h"
#include "support/midi_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::CapturedConsole;
using testing::TempDir;

// A file of `size` bytes where byte i holds i mod 251, so that any byte read at
// the wrong offset shows.
std::vector<uint8_t> counting_bytes(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

// One byte, read as the decoder reads: from a window opened for it.
uint8_t next_byte(TrackCursor& cursor) {
    cursor.open_window();
    return cursor.read_byte();
}

TEST(TrackStream, VariableLengthQuantities) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t value;
    };
    const Case cases[] = {
        {{0x00}, 0},
        {{0x7F}, 127},
        {{0x81, 0x00}, 128},
        {{0x81, 0x80, 0x00}, 16384},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF},
        // Bits shifted beyond 32 are lost, however many bytes there are.
        {{0x90, 0x80, 0x80, 0x80, 0x00}, 0},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05}, 5},
    };
    TempDir dir;
    CapturedConsole captured;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<uint8_t> file = c.bytes;
        file.push_back(0x42);
        TrackStream stream(dir.write("v", file), 0, captured.console);
        TrackCursor cursor(stream);
        cursor.open_window();
        EXPECT_EQ(cursor.read_varlen(), c.value);
        EXPECT_EQ(next_byte(cursor), 0x42);  // exactly the quantity's bytes were taken
        EXPECT_FALSE(cursor.exhausted());
    }
}

TEST(TrackStream, QuantityAcrossTheBufferEdgeAndOffsetStart) {
    constexpr std::size_t kBuffer = TrackStream::kBufferSize;
    TempDir dir;
    CapturedConsole captured;
    std::vector<uint8_t> file(2 * kBuffer + 100, 0x11);
    const std::size_t start = 100;  // the stream starts at this file offset
    // 81 80 00 straddles the buffer's last index and the next refill.
    file[start + kBuffer - 2] = 0x81;
    file[start + kBuffer - 1] = 0x80;
    file[start + kBuffer] = 0x00;
    file[start + kBuffer + 1] = 0x33;
    TrackStream stream(dir.write("v", file), start, captured.console);
    TrackCursor cursor(stream);
    cursor.skip(kBuffer - 2);
    EXPECT_EQ(cursor.read_varlen(), 16384u);
    EXPECT_EQ(next_byte(cursor), 0x33);
}

// Reads and skips of every size around the buffer's edges, at offsets inside
// the file and for the smallest and the largest buffer, hand out exactly the
// file's bytes; so do cursors that come and go between them, as the decoder's
// do from one tick to the next.
TEST(TrackStream, ReadsAndSkipsHandOutTheFilesBytes) {
    constexpr std::size_t kSize = 5 * TrackStream::kBufferSize + 77;
    TempDir dir;
    CapturedConsole captured;
    const std::vector<uint8_t> bytes = counting_bytes(kSize);
    const std::string path = dir.write("s", bytes);
    for (const std::size_t buffer : {TrackStream::kSmallestBufferSize, TrackStream::kBufferSize}) {
        const uint32_t skips[] = {0, 1, static_cast<uint32_t>(buffer) - 2, static_cast<uint32_t>(buffer) - 1,
                                  static_cast<uint32_t>(buffer), static_cast<uint32_t>(buffer) + 1,
                                  static_cast<uint32_t>(2 * buffer) + 3};
        for (const std::size_t start : {std::size_t{0}, std::size_t{7}, buffer - 1}) {
            for (const uint32_t skip : skips) {
                SCOPED_TRACE("buffer " + std::to_string(buffer) + ", start " + std::to_string(start) + ", skip " +
                             std::to_string(skip));
                TrackStream stream(path, static_cast<int64_t>(start), captured.console, buffer);
                std::size_t at = start;
                // Each round reads a few bytes, skips, and hands the stream to
                // a new cursor, until the next skip would pass the end.
                for (int round = 0; at + skip + 3 <= kSize; ++round) {
                    TrackCursor cursor(stream);
                    cursor.open_window();
                    for (int i = 0; i < 3; ++i) ASSERT_EQ(cursor.read_byte(), bytes[at++]);
                    if (at + skip >= kSize) break;
                    cursor.skip(skip);
                    at += skip;
                    if (round % 2 == 0) continue;  // the next byte read by the next cursor
                    ASSERT_EQ(cursor.read_byte(), bytes[at++]);
                }
                EXPECT_FALSE(TrackCursor(stream).exhausted());
            }
        }
    }
}

// Bytes that no read delivered are never handed out: a short refill marks the
// end of the data, and every read or skip past it reports exhaustion.
TEST(TrackStream, DataEndIsNeverReadPast) {
    constexpr int kBuffer = static_cast<int>(TrackStream::kBufferSize);
    constexpr int kSize = kBuffer + 188;  // one full buffer, then a short one
    TempDir dir;
    CapturedConsole captured;
    const std::string path = dir.write("e", counting_bytes(kSize));
    {
        TrackStream stream(path, 0, captured.console);
        TrackCursor cursor(stream);
        cursor.skip(kSize - 100);
        for (int i = kSize - 100; i < kSize; ++i) ASSERT_EQ(next_byte(cursor), i % 251);
        EXPECT_FALSE(cursor.exhausted());
        EXPECT_EQ(next_byte(cursor), 0);
        EXPECT_TRUE(cursor.exhausted());
        EXPECT_EQ(cursor.read_varlen(), 0u);  // ends at once instead of looping
    }
    {
        TrackStream stream(path, 0, captured.console);
        TrackCursor cursor(stream);
        cursor.skip(kSize - 1);
        EXPECT_EQ(next_byte(cursor), (kSize - 1) % 251);
        cursor.skip(1);
        EXPECT_TRUE(cursor.exhausted());
    }
    {
        SCOPED_TRACE("a seek beyond the end, from a full buffer");
        TrackStream stream(path, 0, captured.console);
        TrackCursor cursor(stream);
        cursor.skip(100000);
        EXPECT_TRUE(cursor.exhausted());
        EXPECT_EQ(next_byte(cursor), 0);
    }
    {
        SCOPED_TRACE("a seek onto the very end: the next read finds nothing");
        TrackStream stream(path, 0, captured.console);
        TrackCursor cursor(stream);
        cursor.skip(kSize);
        EXPECT_FALSE(cursor.exhausted());
        EXPECT_EQ(next_byte(cursor), 0);
        EXPECT_TRUE(cursor.exhausted());
    }
    {
        TrackStream stream(path, kSize + 5000, captured.console);  // starts beyond the end
        TrackCursor cursor(stream);
        EXPECT_EQ(next_byte(cursor), 0);
        EXPECT_TRUE(cursor.exhausted());
    }
}

TEST(TrackStream, OpenFailureIsTheSystemErrorLine) {
    CapturedConsole captured;
    try {
        TrackStream stream("/nonexistent/kervo/file.mid", 0, captured.console);
        FAIL() << "no Fatal thrown";
    } catch (const Fatal& fatal) {
        EXPECT_EQ(fatal.line, "kervo: No such file or directory");
    }
}

// One handle per track: with fewer handles allowed than the file has tracks,
// the read ends with the system error line. Windows has no such small limit.
#ifndef _WIN32
TEST(TrackStream, RunningOutOfHandlesIsTheSystemErrorLine) {
    TempDir dir;
    testing::MidiBuilder file;
    for (int i = 0; i < 64; ++i) file.track().end_of_track(0);
    const std::string path = file.write(dir.file("many.mid"));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    CapturedConsole captured;
    Timeline timeline;
    std::string line;
    try {
        read_midi_file(path, RunSettings{}, captured.console, timeline);
    } catch (const Fatal& fatal) {
        line = fatal.line;
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(line, "kervo: Too many open files");

    // Every handle was given back: the same file reads once the limit allows it.
    Timeline again;
    EXPECT_TRUE(read_midi_file(path, RunSettings{}, captured.console, again));
}
#endif

}  // namespace
}  // namespace kervo
