#include "midi/track_stream.h"

#include <algorithm>

namespace kervo {

std::size_t TrackStream::buffer_size_for(std::size_t track_count) {
    return std::clamp(kAllBuffersBytes / std::max<std::size_t>(track_count, 1), kSmallestBufferSize, kBufferSize);
}

TrackStream::TrackStream(const std::string& path, int64_t offset, const Console& console, std::size_t buffer_size)
    : handle_(path),
      console_(&console),
      capacity_(std::clamp(buffer_size, kSmallestBufferSize, kBufferSize)),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(capacity_ + 1)) {
    if (!handle_.is_open()) throw console.system_error();
    if (handle_.seek(offset) < 0) throw console.system_error();
    platform::InputFile::Status status;
    if (!handle_.status(status)) throw console.system_error();
    if (status.regular) file_size_ = status.size;
    fill();
}

void TrackStream::fill() {
    const long got = handle_.read(buffer_.get(), capacity_);
    if (got < 0) throw console_->system_error();
    next_ = buffer_.get();
    end_ = next_ + got;
    data_end_ = static_cast<std::size_t>(got) < capacity_;
}

uint8_t TrackStream::refill_and_read() {
    if (next_ > end_ || data_end_ || !handle_.is_open()) {
        next_ = end_;
        exhaust();
        return 0;
    }
    fill();
    if (next_ == end_) {
        exhaust();
        return 0;
    }
    return *next_++;
}

void TrackStream::skip_beyond(uint32_t count) {
    if (next_ > end_ || data_end_ || !handle_.is_open()) {
        next_ = end_;
        exhaust();
        return;
    }
    const int64_t landed = handle_.seek_by(static_cast<int64_t>(count));
    if (landed < 0) throw console_->system_error();
    // A skip that passes the end of the file cuts its event short just as a
    // buffer that runs out does, wherever the buffer happened to stand.
    if (file_size_ >= 0 && landed > file_size_) {
        data_end_ = true;
        exhaust();
    }
}

}  // namespace kervo
