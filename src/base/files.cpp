/*
 * Answers two questions about existing files through the platform layer, reporting a file that
 * cannot be opened or examined as false.
 */
#include "base/files.h"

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
    const long got = file.read(reinterpret_cast<uint8_t*>(start.data()), start.size());
    // A file shorter than the prefix gives a smaller count and a read error gives -1, so neither
    // matches.
    return got == static_cast<long>(prefix.size()) && start == prefix;
}

}  // namespace kervo
