/*
 * Writes module bytes to a growing memory buffer or a C stdio file, each write advancing the
 * position. File failures are thrown as the console's system errors; close() reports the late ones
 * that the destructor ignores.
 */
#include "module/output_file.h"

#include <algorithm>
#include <cerrno>

namespace kervo {

void MemoryOutput::write(const uint8_t* data, std::size_t size) {
    const uint64_t end = position_ + size;
    // Grows only past the end, so rewriting earlier bytes keeps what follows: 4 bytes written at 8
    // into 10 make 12.
    if (bytes.size() < end) bytes.resize(end, 0);
    std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ = end;
}

FileOutput::FileOutput(const std::string& path, const Console& console) : console_(console) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) throw console_.system_error();
}

FileOutput::~FileOutput() {
    if (file_ != nullptr) std::fclose(file_);
}

void FileOutput::write(const uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // A short write that sets no errno must not report a stale one.
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) throw console_.system_error();
}

void FileOutput::seek(uint64_t offset) {
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) throw console_.system_error();
}

void FileOutput::seek_end() {
    if (std::fseek(file_, 0, SEEK_END) != 0) throw console_.system_error();
}

uint64_t FileOutput::tell() {
    const long position = std::ftell(file_);
    if (position < 0) throw console_.system_error();
    return static_cast<uint64_t>(position);
}

void FileOutput::close() {
    std::FILE* file = file_;
    // Cleared before any throw, so the destructor cannot close the file again.
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0;
    // Kept because fclose may overwrite errno.
    const int flush_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed) throw console_.system_error(flush_errno);
    if (!closed) throw console_.system_error();
}

}  // namespace kervo
