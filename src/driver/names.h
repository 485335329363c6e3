#pragma once
// File names and the invocation name.

#include <string>

namespace kervo {

// The invocation name after its last directory separator ('/' or '\\', and on
// Windows a drive prefix), its extension kept: "kervo.exe" on Windows.
std::string program_name_from(const std::string& invocation);

// Returns `name` with ".extension" appended when its last path component holds no
// '.', else `name` unchanged. `name` itself is cut just before the first '.' of
// its last path component, so that it can serve as the base of another name.
// Only the last component is looked at so that "../tunes/song" and
// "dir.v2/song.mid" keep their directories.
std::string add_default_extension(std::string& name, const std::string& extension);

// The base of the output name when a second name is given: that name, or,
// when it ends in a directory separator and so names a folder, the folder
// followed by the last path component of `default_base` (the input's file
// name up to its first dot), so that "kervo sub/demo.mid out/" writes
// out/demo.mod rather than the hidden out/.mod.
std::string output_base_from(const std::string& name, const std::string& default_base);

}  // namespace kervo
