#include "midi/track_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kervo {

void FileHandle::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

long read_up_to(int fd, uint8_t* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, into + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

std::size_t TrackStream::buffer_size_for(std::size_t track_count) {
    return std::clamp(kAllBuffersBytes / std::max<std::size_t>(track_count, 1), kSmallestBufferSize, kBufferSize);
}

TrackStream::TrackStream(const std::string& path, int64_t offset, const Console& console, std::size_t buffer_size)
    : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
      console_(&console),
      capacity_(static_cast<uint16_t>(std::clamp(buffer_size, kSmallestBufferSize, kBufferSize))),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(capacity_)) {
    if (!handle_.is_open()) throw console.system_error();
    if (::lseek(handle_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) throw console.system_error();
    struct stat info {};
    if (::fstat(handle_.get(), &info) != 0) throw console.system_error();
    if (S_ISREG(info.st_mode)) file_size_ = static_cast<int64_t>(info.st_size);
    fill();
    position_ = 0;
}

void TrackStream::fill() {
    const long got = read_up_to(handle_.get(), buffer_.get(), capacity_);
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
    const off_t landed = ::lseek(handle_.get(), static_cast<off_t>(count - available), SEEK_CUR);
    if (landed < 0) throw console_->system_error();
    // A skip that passes the end of the file cuts its event short just as a
    // buffer that runs out does, wherever the buffer happened to stand.
    if (file_size_ >= 0 && static_cast<int64_t>(landed) > file_size_) {
        data_end_ = true;
        exhausted_ = true;
    }
}

int64_t TrackStream::file_offset() const {
    return handle_.is_open() ? static_cast<int64_t>(::lseek(handle_.get(), 0, SEEK_CUR)) : -1;
}

}  // namespace kervo
