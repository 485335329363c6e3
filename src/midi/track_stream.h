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
    // A page per refill: smaller reads cost a system call every few hundred
    // events. A file of many tracks gets smaller buffers, down to 512 bytes,
    // so that all of them together stay within kAllBuffersBytes wherever the
    // open-file limit allows thousands of tracks.
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kSmallestBufferSize = 512;
    static constexpr std::size_t kAllBuffersBytes = std::size_t{1} << 20;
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
    // The byte at end_, read into a buffer filled anew, or 0 once the data
    // have ended, which exhausts the stream.
    uint8_t refill_and_read();
    // Skips `count` bytes behind end_ with one relative seek; the next read
    // refills the buffer.
    void skip_beyond(uint32_t count);
    void fill();
    // next_ one behind end_: the stream is exhausted, and stays so.
    void exhaust() { next_ = end_ + 1; }

    platform::InputFile handle_;
    const Console* console_;
    std::size_t capacity_ = 0;
    // On the heap, so that a stream moves cheaply and next_ and end_ stay valid
    // when it does; one byte longer than the reads into it, so that next_ may
    // stand one behind a full buffer's data.
    std::unique_ptr<uint8_t[]> buffer_;
    // The next byte to hand out; one behind end_ once a read or skip asked for
    // bytes beyond the end of the file.
    uint8_t* next_ = nullptr;
    uint8_t* end_ = nullptr;  // behind the bytes that the last read delivered
    bool data_end_ = false;   // that read delivered fewer than asked: the file ends there
    int64_t file_size_ = -1;  // bytes in the file when opened; -1 when it is no regular file
};

// The one way to read a stream. The read position lives in the cursor while it
// reads (in registers, for the decoder's tight loop, where a position kept in
// the stream would be loaded again after every store of a byte) and goes back
// to the stream when the cursor goes. One cursor at a time per stream.
class TrackCursor {
public:
    explicit TrackCursor(TrackStream& stream) : stream_(stream), next_(stream.next_), end_(stream.end_) {}
    ~TrackCursor() { store(); }
    TrackCursor(const TrackCursor&) = delete;
    TrackCursor& operator=(const TrackCursor&) = delete;

    uint8_t read_byte() {
        if (next_ < end_) return *next_++;
        store();
        const uint8_t byte = stream_.refill_and_read();
        load();
        return byte;
    }

    // A variable-length quantity: 7 bits per byte, most significant first, bit 7
    // set on every byte but the last. No limit on its bytes; bits shifted out
    // beyond 32 are lost. Once the stream is exhausted its bytes read as 0,
    // which ends the quantity.
    uint32_t read_varlen() {
        uint32_t value = 0;
        uint8_t byte;
        do {
            byte = read_byte();
            value = (value << 7) | (byte & 0x7Fu);
        } while ((byte & 0x80u) != 0);
        return value;
    }

    // Skips `count` bytes: within the buffer for free, beyond it with one seek.
    void skip(uint32_t count) {
        if (next_ <= end_ && count <= static_cast<uint32_t>(end_ - next_)) {
            next_ += count;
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

    // True once a read went past the end of the data, or a skip past the end
    // of the file.
    bool exhausted() const { return next_ > end_; }

    // Hands the stream over to a reader with a cursor of its own, for events
    // read out of line, and takes it back behind what that reader read.
    TrackStream& lend() {
        store();
        return stream_;
    }
    void take_back() { load(); }

private:
    void store() { stream_.next_ = next_; }
    void load() {
        next_ = stream_.next_;
        end_ = stream_.end_;
    }

    TrackStream& stream_;
    uint8_t* next_;
    uint8_t* end_;
};

}  // namespace kervo
