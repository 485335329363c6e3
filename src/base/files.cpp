/*
 * Looks at existing files without changing them. The two functions that read content open without
 * waiting, check the status of the open handle and only then read, so a pipe or device is turned
 * away unread.
 */
#include "base/files.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/platform.h"

namespace kervo {

bool is_same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    // Compares device and file numbers (volume and file index on Windows).
    return std::filesystem::equivalent(platform::path_from_utf8(a), platform::path_from_utf8(b), error) && !error;
}

bool regular_file_begins_with(const std::string& path, std::string_view prefix) {
    platform::InputFile file(path, platform::InputFile::Wait::never);
    platform::InputFile::Status status;
    if (!file.is_open() || !file.status(status) || !status.regular) return false;
    std::string start(prefix.size(), '\0');
    // A read goes on after short reads, so a smaller count means the file ends before the prefix
    // does.
    const long got = file.read(reinterpret_cast<uint8_t*>(start.data()), start.size());
    return got == static_cast<long>(prefix.size()) && start == prefix;
}

FileStart read_file_start(const std::string& path, std::size_t count, std::vector<uint8_t>& start) {
    start.clear();
    // Asked before opening, since a device or folder that refuses to open would otherwise count as
    // unreadable.
    if (platform::exists_as_non_regular(path)) return FileStart::absent;
    platform::InputFile file(path, platform::InputFile::Wait::never);
    // ENOTDIR means a parent in the path is no folder, so nothing can exist under that name.
    if (!file.is_open()) return errno == ENOENT || errno == ENOTDIR ? FileStart::absent : FileStart::unreadable;
    platform::InputFile::Status status;
    if (!file.status(status)) return FileStart::unreadable;
    // Made a device or folder since the first look: still nothing to replace.
    if (!status.regular) return FileStart::absent;
    start.resize(count);
    const long got = file.read(start.data(), count);
    if (got < 0) {
        start.clear();
        return FileStart::unreadable;
    }
    // Cuts the buffer to what came: with a count of 16, a 5-byte file leaves 5 bytes.
    start.resize(static_cast<std::size_t>(got));
    return FileStart::read;
}

}  // namespace kervo
