#pragma once
// One forward-only byte stream per MIDI track: its own read-only handle on the
// MIDI file and a buffer of its own, so that all tracks can be read side by
// side without holding the file in memory and without seeking one handle back
// and forth.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/platform.h"

namespace kervo {

// A track's bytes from its first data byte on. The stream is not bounded by the
// chunk's length: a track ends only at its End of Track event.
//
// Where the file ends before the track does, the stream hands out no byte that
// no read delivered: a byte asked for beyond the data reads as 0 and marks the
// stream exhausted(), and so does a skip past the end of the file; the decoder
// then ends the track at that point.
class TrackStream {
public:
    // A page per refill: smaller reads cost a system call every few hundred
    // events. A file of many tracks gets smaller buffers, down to 512 bytes,
    // so that all of them together stay within kAllBuffersBytes wherever the
    // open-file limit allows thousands of tracks. position_ and filled_ are
    // 16-bit.
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kSmallestBufferSize = 512;
    static constexpr std::size_t kAllBuffersBytes = std::size_t{1} << 20;
    static_assert(kBufferSize < 65536);
    // The buffer size for each of `track_count` tracks.
    static std::size_t buffer_size_for(std::size_t track_count);

    // Opens `path` once more, read-only, positions the new handle at `offset` and
    // fills a buffer of `buffer_size` bytes (kSmallestBufferSize to
    // kBufferSize). A failed open (also for want of file handles), seek or read
    // throws the system error line.
    TrackStream(const std::string& path, int64_t offset, const Console& console,
                std::size_t buffer_size = kBufferSize);

    uint8_t read_byte() {
        if (position_ < filled_) return buffer_[position_++];
        return refill_and_read();
    }

    // Skips `count` bytes: within the buffer for free, beyond it with one
    // relative seek, after which the next read refills the buffer.
    void skip(uint32_t count);

    // A variable-length quantity: 7 bits per byte, most significant first, bit 7
    // set on every byte but the last. No limit on its bytes; bits shifted out
    // beyond 32 are lost.
    uint32_t read_varlen() { return continue_varlen(0); }
    // Goes on with a variable-length quantity whose first bytes made `value`.
    uint32_t continue_varlen(uint32_t value) {
        for (;;) {
            const uint8_t byte = read_byte();
            value = (value << 7) | (byte & 0x7Fu);
            if ((byte & 0x80u) == 0) return value;
        }
    }

    // True once a read or skip asked for bytes beyond the end of the file.
    bool exhausted() const { return exhausted_; }

    bool is_open() const { return handle_.is_open(); }
    void close() { handle_.close(); }

    // Index in the buffer of the next byte to hand out; equal to the bytes the
    // last refill delivered (the buffer's size when full) when the buffer is used up.
    std::size_t position() const { return position_; }
    // Where the handle stands in the file: just after the last byte loaded.
    int64_t file_offset() const;

private:
    friend class TrackCursor;
    uint8_t refill_and_read();
    void fill();

    platform::InputFile handle_;
    const Console* console_;
    uint16_t capacity_ = 0;
    // On the heap, so that a stream moves cheaply and a read past its end is
    // one past an allocation, which the sanitizers see.
    std::unique_ptr<uint8_t[]> buffer_;
    uint16_t position_ = 0;
    uint16_t filled_ = 0;       // bytes of buffer_ that the last read delivered
    bool data_end_ = false;     // that read delivered fewer than asked: the file ends there
    int64_t file_size_ = -1;    // bytes in the file when opened; -1 when it is no regular file
    bool exhausted_ = false;
};

// The decoder's hold on a stream while it decodes one tick's events: the read
// position lives in the cursor (in registers, for the tight loop) and goes back
// to the stream when the cursor goes. The stream must not be read other than
// through the cursor meanwhile. Reads and skips behave exactly as the stream's.
class TrackCursor {
public:
    explicit TrackCursor(TrackStream& stream)
        : stream_(stream),
          next_(stream.buffer_.get() + stream.position_),
          end_(stream.buffer_.get() + stream.filled_) {}
    ~TrackCursor() { store(); }
    TrackCursor(const TrackCursor&) = delete;
    TrackCursor& operator=(const TrackCursor&) = delete;

    uint8_t read_byte() {
        if (next_ != end_) return *next_++;
        store();
        const uint8_t byte = stream_.refill_and_read();
        load();
        return byte;
    }

    uint32_t read_varlen() {
        uint32_t value = 0;
        for (;;) {
            const uint8_t byte = read_byte();
            value = (value << 7) | (byte & 0x7Fu);
            if ((byte & 0x80u) == 0) return value;
        }
    }

    void skip(uint32_t count) {
        if (count <= static_cast<uint32_t>(end_ - next_)) {
            next_ += count;
            return;
        }
        store();
        stream_.skip(count);
        load();
    }

    bool exhausted() const { return stream_.exhausted_; }

    // For a decoder that reads a short message straight from the buffer: the
    // bytes it holds yet (at_least(n) is true when n of them may be read without
    // a check), where they start, and how far the decoder got.
    bool at_least(std::size_t count) const { return static_cast<std::size_t>(end_ - next_) >= count; }
    const uint8_t* at() const { return next_; }
    void move_to(const uint8_t* position) { next_ = position; }

    // Hands the read position back to the stream, which may then be read
    // directly; take_back() resumes reading through the cursor.
    void hand_back() { store(); }
    void take_back() { load(); }

private:
    void store() { stream_.position_ = static_cast<uint16_t>(next_ - stream_.buffer_.get()); }
    void load() {
        next_ = stream_.buffer_.get() + stream_.position_;
        end_ = stream_.buffer_.get() + stream_.filled_;
    }

    TrackStream& stream_;
    const uint8_t* next_;
    const uint8_t* end_;
};

}  // namespace kervo
