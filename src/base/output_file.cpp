/*
 * Collects a module's bytes in memory or sends them to a file. For a file, the constructor chooses
 * between writing the path directly and filling a temporary file; writes then go through a stdio
 * buffer, and commit flushes, closes and renames. The stream is gone once commit starts, so no
 * write or seek may follow it.
 */
#include "base/output_file.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/platform.h"

namespace kervo {

void MemoryOutput::write(const uint8_t* data, std::size_t size) {
    const uint64_t end = position_ + size;
    // Only ever grows: after a seek back, bytes are overwritten and the length stays.
    if (bytes.size() < end) bytes.resize(end, 0);
    std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ = end;
}

namespace {
constexpr std::size_t kOutputBufferBytes = 64 * 1024;
}  // namespace

FileOutput::FileOutput(const std::string& path, const Console& console) : path_(path), console_(console) {
    if (platform::exists_as_non_regular(path)) {
        file_ = platform::open_for_writing(path);
    } else {
        if (!platform::follow_links(path, path_)) throw console_.system_error();
        // An existing module that may not be written stays as it is, just as
        // opening it for writing would refuse it.
        if (platform::test_writable(path_) != 0) throw console_.system_error();
        file_ = platform::create_temporary_beside(path_, temporary_);
        if (file_ == nullptr) {
            temporary_.clear();
            throw console_.system_error();
        }
        platform::copy_permissions(path_, file_);
        reserving_ = true;
    }
    if (file_ == nullptr) throw console_.system_error();
    std::setvbuf(file_, nullptr, _IOFBF, kOutputBufferBytes);
}

FileOutput::~FileOutput() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty()) platform::discard_temporary(temporary_);
}

void FileOutput::write(const uint8_t* data, std::size_t size) {
    if (size == 0) return;
    written_ += size;
    if (reserving_ && written_ > reserved_) reserve_ahead();
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) throw console_.system_error();
}

void FileOutput::reserve_ahead() {
    // Rounds up to whole steps of 1 MiB: with 1 MiB reserved, a write that brings the total to
    // 1048577 bytes asks for 2 MiB.
    uint64_t wanted = reserved_;
    while (wanted < written_) wanted += kReserveStep;
    if (platform::reserve_blocks(file_, wanted)) {
        reserved_ = wanted;
    } else {
        reserving_ = false;  // the file system needs none, or takes none
    }
}

void FileOutput::seek(uint64_t offset) {
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) throw console_.system_error();
}

void FileOutput::seek_end() {
    if (std::fseek(file_, 0, SEEK_END) != 0) throw console_.system_error();
}

void FileOutput::require_seekable() {
    // Asking for the position moves nothing and writes nothing; only an output
    // that cannot seek has none to give.
    if (std::ftell(file_) < 0) throw console_.system_error();
}

void FileOutput::commit() {
    std::FILE* file = file_;
    // Cleared before anything can throw, so that the destructor does not close the stream again.
    file_ = nullptr;
    errno = 0;
    const bool flushed = std::fflush(file) == 0;
    const int flush_error = errno;
    // Has to follow the flush: the release cuts at the file's current size, which lacks bytes
    // still in the buffer.
    if (flushed && reserved_ != 0) platform::release_unused_blocks(file);
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    const int close_error = errno;
    if (!flushed || !closed) {
        // The destructor removes the temporary file.
        throw console_.system_error(!flushed ? flush_error : close_error);
    }
    if (!temporary_.empty()) {
        if (platform::put_in_place(temporary_, path_) != 0) throw console_.system_error();
        // An empty name tells the destructor that nothing is left to discard; a failed rename
        // throws before this.
        temporary_.clear();
    }
}

}  // namespace kervo
