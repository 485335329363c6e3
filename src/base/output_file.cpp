#include "base/output_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kervo {

void MemoryOutput::write(const uint8_t* data, std::size_t size) {
    const uint64_t end = position_ + size;
    if (bytes.size() < end) bytes.resize(end, 0);
    std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ = end;
}

namespace {

constexpr std::size_t kOutputBufferBytes = 64 * 1024;

bool is_existing_non_regular(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// The file that a chain of symbolic links names, whether it exists yet or not,
// so that the module takes that file's place and the links keep pointing at it;
// any other path as it is. An endless chain is refused as opening it would be.
std::string followed_link(const std::string& path, const Console& console) {
    namespace fs = std::filesystem;
    constexpr int kMostLinks = 40;
    fs::path current(path);
    for (int links = 0; links < kMostLinks; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) return current.string();
        const fs::path target = fs::read_symlink(current, error);
        if (error) return current.string();
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throw console.system_error(ELOOP);
}

// A module that replaces an existing file keeps that file's permissions.
void keep_permissions_of(const std::string& path, int fd) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) fchmod(fd, info.st_mode & 07777);
}

// A name beside `path` that no other file has; opened with O_EXCL so that two
// runs never share it. Mode 0666 lets the umask decide, as for any new file.
int open_temporary(const std::string& path, std::string& name) {
    std::random_device random;
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir + "." + base + ".kervo-" + std::to_string(getpid()) + "-" + std::to_string(random() % 1000000) + ".tmp";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

FileOutput::FileOutput(const std::string& path, const Console& console) : path_(path), console_(console) {
    if (is_existing_non_regular(path)) {
        file_ = std::fopen(path.c_str(), "wb");
    } else {
        path_ = followed_link(path, console_);
        // An existing module that may not be written stays as it is, just as
        // opening it for writing would refuse it.
        if (access(path_.c_str(), F_OK) == 0 && access(path_.c_str(), W_OK) != 0) throw console_.system_error();
        const int fd = open_temporary(path_, temporary_);
        if (fd < 0) throw console_.system_error();
        keep_permissions_of(path_, fd);
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            const int error = errno;
            ::close(fd);
            unlink(temporary_.c_str());
            throw console_.system_error(error);
        }
    }
    if (file_ == nullptr) throw console_.system_error();
    std::setvbuf(file_, nullptr, _IOFBF, kOutputBufferBytes);
}

FileOutput::~FileOutput() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
}

void FileOutput::write(const uint8_t* data, std::size_t size) {
    if (size == 0) return;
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

void FileOutput::commit() {
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    const bool flushed = std::fflush(file) == 0;
    const int flush_error = errno;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    const int close_error = errno;
    if (!flushed || !closed) {
        // The destructor removes the temporary file.
        throw console_.system_error(!flushed ? flush_error : close_error);
    }
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0) throw console_.system_error();
        temporary_.clear();
    }
}

}  // namespace kervo
