#include "midi/track_stream.h"

#include <algorithm>

namespace kervo {

std::size_t TrackStream::buffer_size_for(std::size_t track_count) {
    return std::clamp(kAllBuffersBytes / std::max<std::size_t>(track_count, 1), kSmallestBufferSize, kBufferSize);
}

TrackStream::TrackStream(const std::string& path, int64_t offset, const Console& console, std::size_t buffer_size)
    : handle_(path),
      console_(&console),
      capacity_(static_cast<uint16_t>(std::clamp(buffer_size, kSmallestBufferSize, kBufferSize))),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(capacity_)) {
    if (!handle_.is_open()) throw console.system_error();
    if (handle_.seek(offset) < 0) throw console.system_error();
    platform::InputFile::Status status;
    if (!handle_.status(status)) throw console.system_error();
    if (status.regular) file_size_ = status.size;
    fill();
    position_ = 0;
}

void TrackStream::fill() {
    const long got = handle_.read(buffer_.get(), capacity_);
    if (got < 0) throw console_->system_error();
    filled_ = static_cast<uint16_t>(got);
    data_end_ = filled_ < capacity_;
}

uint8_t TrackStream::refill_and_read() {
    if (data_end_ || !handle_.is_open()) {
        exhausted_ = true;
        position_ = filled_;
        return 0;
    }
    fill();
    if (filled_ == 0) {
        exhausted_ = true;
        position_ = 0;
        return 0;
    }
    position_ = 1;
    return buffer_[0];
}

void TrackStream::skip(uint32_t count) {
    const uint32_t available = static_cast<uint32_t>(filled_ - position_);
    if (count <= available) {
        position_ = static_cast<uint16_t>(position_ + count);
        return;
    }
    position_ = filled_;
    if (data_end_ || !handle_.is_open()) {
        exhausted_ = true;
        return;
    }
    const int64_t landed = handle_.seek_by(static_cast<int64_t>(count - available));
    if (landed < 0) throw console_->system_error();
    // A skip that passes the end of the file cuts its event short just as a
    // buffer that runs out does, wherever the buffer happened to stand.
    if (file_size_ >= 0 && landed > file_size_) {
        data_end_ = true;
        exhausted_ = true;
    }
}

int64_t TrackStream::file_offset() const {
    return handle_.is_open() ? handle_.position() : -1;
}

}  // namespace kervo
