#pragma once
// Questions about existing files that the driver asks before it replaces one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kervo {

// True when both names lead, through any path, symbolic link or hard link, to
// one existing file; false when either does not exist.
bool is_same_file(const std::string& a, const std::string& b);

// True when `path` names an existing regular file whose first bytes are
// `prefix`. Devices and pipes are never read, so that asking cannot block or
// take bytes meant for someone else.
bool regular_file_begins_with(const std::string& path, std::string_view prefix);

// What an existing name holds, asked before it is replaced.
enum class FileStart {
    absent,       // nothing there, or a device, pipe or folder (never read)
    read,         // a regular file; its first bytes are in `start`
    unreadable,   // a regular file that cannot be opened or read (errno says why)
};

// Up to `count` bytes from the start of the regular file that `path` leads to
// (through links) go into `start`: fewer when the file is shorter, none when
// it is empty.
FileStart read_file_start(const std::string& path, std::size_t count, std::vector<uint8_t>& start);

}  // namespace kervo
