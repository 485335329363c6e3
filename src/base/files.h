#pragma once
// Questions about existing files that the driver asks before it replaces one.

#include <string>
#include <string_view>

namespace kervo {

// True when both names lead, through any path, symbolic link or hard link, to
// one existing file; false when either does not exist.
bool is_same_file(const std::string& a, const std::string& b);

// True when `path` names an existing regular file whose first bytes are
// `prefix`. Devices and pipes are never read, so that asking cannot block or
// take bytes meant for someone else.
bool regular_file_begins_with(const std::string& path, std::string_view prefix);

}  // namespace kervo
