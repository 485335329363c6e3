/*
 * Refills a track's buffer from its own handle when a cursor runs short of window bytes or skips
 * past what is buffered. Each read goes through fill(), which resets next_ and end_. A read that
 * delivers less than asked ends the data for good; after that, zeros stand in.
 */
#include "midi/track_stream.h"

#include <algorithm>
#include <cstring>

#include "base/byte_buffer.h"

namespace kervo {

std::size_t TrackStream::buffer_size_for(std::size_t track_count) {
    // Up to 64 tracks get the full 16 KB each, 100 get 10485 bytes, 2048 or more get 512.
    return std::clamp(kAllBuffersBytes / std::max<std::size_t>(track_count, 1), kSmallestBufferSize, kBufferSize);
}

TrackStream::TrackStream(const std::string& path, int64_t offset, const Console& console, std::size_t buffer_size)
    : handle_(path),
      console_(&console),
      capacity_(std::clamp(buffer_size, kSmallestBufferSize, kBufferSize)),
      buffer_(uninitialized_bytes(capacity_ + kWindow + 1)) {
    if (!handle_.is_open()) throw console.system_error();
    if (handle_.seek(offset) < 0) throw console.system_error();
    platform::InputFile::Status status;
    if (!handle_.status(status)) throw console.system_error();
    if (status.regular) file_size_ = status.size;
    fill(0);
}

void TrackStream::fill(std::size_t kept) {
    const std::size_t wanted = capacity_ - kept;
    const long got = handle_.read(buffer_.get() + kept, wanted);
    if (got < 0) throw console_->system_error();
    next_ = buffer_.get();
    end_ = next_ + kept + static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < wanted) end_data();
}

void TrackStream::end_data() {
    data_end_ = true;
    // One byte more than a window: an exhausted cursor stands at end_ + 1 and may still read
    // kWindow bytes.
    std::memset(buffer_.get() + (end_ - buffer_.get()), 0, kWindow + 1);
}

void TrackStream::fill_window() {
    if (next_ > end_) {  // exhausted: it stays so, and reads only zeros
        // Pulls next_ back to end_ + 1, so that repeated windows never run off the zeros.
        exhaust();
        return;
    }
    if (!data_end_ && !handle_.is_open()) end_data();
    if (data_end_) return;
    const auto kept = static_cast<std::size_t>(end_ - next_);
    std::memmove(buffer_.get(), next_, kept);
    fill(kept);
}

void TrackStream::skip_beyond(uint32_t count) {
    if (next_ > end_) {
        exhaust();
        return;
    }
    if (!data_end_ && !handle_.is_open()) end_data();
    if (data_end_) {
        exhaust();
        return;
    }
    // The handle stands behind the buffered bytes, which the cursor has already deducted: with 100
    // left, a skip of 300 seeks 200.
    const int64_t landed = handle_.seek_by(static_cast<int64_t>(count));
    if (landed < 0) throw console_->system_error();
    // A skip that passes the end of the file cuts its event short just as a
    // buffer that runs out does, wherever the buffer happened to stand.
    if (file_size_ >= 0 && landed > file_size_) {
        end_data();
        exhaust();
        return;
    }
    fill(0);
}

}  // namespace kervo
