#pragma once
// One forward-only byte stream per MIDI track: its own read-only handle on the
// MIDI file and a buffer of its own, so that all tracks can be read side by
// side without holding the file in memory and without seeking one handle back
// and forth.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/console.h"
#include "base/platform.h"

namespace kervo {

// A track's bytes from its first data byte on, read through a TrackCursor. The
// stream is not bounded by the chunk's length: a track ends only at its End of
// Track event.
//
// Where the file ends before the track does, the stream hands out no byte that
// no read delivered: a byte asked for beyond the data reads as 0 and marks the
// stream exhausted, and so does a skip past the end of the file; the decoder
// then ends the track at that point.
class TrackStream {
public:
    // 16 KB per refill: smaller reads cost a system call every few hundred
    // events. With a page a plain conversion of large.mid took 29.5 ms of CPU
    // time, of long.mid 157 ms; with 16 KB 28.2 and 152 ms (perf stat, 25 and
    // 15 runs); 64 KB gain nothing more. A file of many tracks gets smaller
    // buffers, down to 512 bytes, so that all of them together stay within
    // kAllBuffersBytes wherever the open-file limit allows thousands of tracks.
    static constexpr std::size_t kBufferSize = 16 * 1024;
    static constexpr std::size_t kSmallestBufferSize = 512;
    static constexpr std::size_t kAllBuffersBytes = std::size_t{1} << 20;
    // The bytes a cursor's window holds: see TrackCursor.
    static constexpr std::size_t kWindow = 16;
    // The buffer size for each of `track_count` tracks.
    static std::size_t buffer_size_for(std::size_t track_count);

    // Opens `path` once more, read-only, positions the new handle at `offset` and
    // fills a buffer of `buffer_size` bytes (kSmallestBufferSize to
    // kBufferSize). A failed open (also for want of file handles), seek or read
    // throws the system error line.
    TrackStream(const std::string& path, int64_t offset, const Console& console,
                std::size_t buffer_size = kBufferSize);

    bool is_open() const { return handle_.is_open(); }
    void close() { handle_.close(); }

private:
    friend class TrackCursor;
    // Makes at least kWindow bytes from next_ on readable: the rest of the
    // buffer moves to its front and the file fills it up again; once the data
    // have ended, the zeros behind them count.
    void fill_window();
    // Skips `count` bytes beyond those the buffer holds with one relative
    // seek, and fills the buffer anew.
    void skip_beyond(uint32_t count);
    // Reads into the buffer behind its first `kept` bytes.
    void fill(std::size_t kept);
    // The file ends behind the buffer's data: zeros stand for the bytes behind.
    void end_data();
    // Marks the stream exhausted: next_ one byte behind the data, whose zeros
    // still cover a window from there.
    void exhaust() { next_ = end_ + 1; }

    platform::InputFile handle_;
    const Console* console_;
    std::size_t capacity_ = 0;
    // On the heap, so that a stream moves cheaply and next_ and end_ stay
    // valid when it does; kWindow + 1 bytes longer than the reads into it, for
    // the zeros behind the data.
    std::unique_ptr<uint8_t[]> buffer_;
    // The next byte to hand out; behind end_ once a read or skip asked for
    // bytes beyond the end of the file.
    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;  // behind the bytes that the reads delivered
    bool data_end_ = false;         // the file ends there
    int64_t file_size_ = -1;        // bytes in the file when opened; -1 when it is no regular file
};

// The one way to read a stream. The read position lives in the cursor while it
// reads (in registers, for the decoder's tight loop, where a position kept in
// the stream would be loaded again after every store of a byte) and goes back
// to the stream when the cursor goes. One cursor at a time per stream.
//
// Reads go through a window of kWindow bytes that open_window() makes
// readable, so that read_byte() needs no check of its own. An event and the
// delta time behind it read at most ten bytes from an open window (a status
// byte, a meta event's 0xFF, type and length and three tempo bytes, counting
// at most four bytes of each variable-length quantity); every longer quantity
// and every skip opens the window again. With a check per byte instead,
// converting large.mid takes 21 % more instructions (317 million against 261
// million, counted with callgrind).
class TrackCursor {
public:
    static constexpr std::size_t kWindow = TrackStream::kWindow;

    explicit TrackCursor(TrackStream& stream) : stream_(stream), next_(stream.next_), end_(stream.end_) {}
    ~TrackCursor() { store(); }
    TrackCursor(const TrackCursor&) = delete;
    TrackCursor& operator=(const TrackCursor&) = delete;

    // Makes the next kWindow bytes readable by read_byte(); past the end of
    // the data they read as 0.
    void open_window() {
        if (end_ - next_ < static_cast<std::ptrdiff_t>(kWindow)) {
            store();
            stream_.fill_window();
            load();
        }
    }

    // The next byte of an open window.
    uint8_t read_byte() { return *next_++; }

    // A variable-length quantity: 7 bits per byte, most significant first, bit 7
    // set on every byte but the last. No limit on its bytes; bits shifted out
    // beyond 32 are lost. Past the end of the data its bytes read as 0, which
    // ends the quantity. Four bytes come from the open window (they hold every
    // quantity below 2^28), any further byte from a window opened for it.
    uint32_t read_varlen() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t byte = read_byte();
            value = (value << 7) | (byte & 0x7Fu);
            if ((byte & 0x80u) == 0) return value;
        }
        for (;;) {
            open_window();
            const uint8_t byte = read_byte();
            value = (value << 7) | (byte & 0x7Fu);
            if ((byte & 0x80u) == 0) return value;
        }
    }

    // Skips `count` bytes and opens the window behind them: within the buffer
    // for free, beyond it with one seek and a new fill.
    void skip(uint32_t count) {
        if (next_ <= end_ && count <= static_cast<uint32_t>(end_ - next_)) {
            next_ += count;
            open_window();
            return;
        }
        if (next_ <= end_) {
            count -= static_cast<uint32_t>(end_ - next_);
            next_ = end_;
        }
        store();
        stream_.skip_beyond(count);
        load();
    }

    // Hands the stream over to a reader with a cursor of its own, for events
    // read out of line, and takes it back behind what that reader read.
    TrackStream& lend() {
        store();
        return stream_;
    }
    void take_back() { load(); }

    // True once a read went past the end of the data, or a skip past the end
    // of the file: an exhausted stream puts its cursor behind its data.
    bool exhausted() const { return next_ > end_; }

private:
    void store() { stream_.next_ = next_; }
    void load() {
        next_ = stream_.next_;
        end_ = stream_.end_;
    }

    TrackStream& stream_;
    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;
};

}  // namespace kervo
