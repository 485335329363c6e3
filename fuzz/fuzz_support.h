#pragma once
// What every fuzz target shares: a scratch file per process for the readers
// that open inputs by path, and a check that no run leaves a file open.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kervo::fuzz {

// A directory of this process's own (in /dev/shm when it can be written, else
// TMPDIR or /tmp), removed again when the process ends normally. Every name
// handed out is unique to the process, so parallel fuzzing jobs never share one.
const std::string& scratch_directory();

// Writes the bytes to `name` in the scratch directory and returns the full path.
std::string write_scratch_file(const std::string& name, const uint8_t* data, std::size_t size);

// The lowest free file descriptor number. A run that leaks a descriptor moves
// it up: compare before and after each input.
int lowest_free_descriptor();

// Aborts (so that libFuzzer records the input) when `fine` is false.
void check(bool fine, const char* what);

}  // namespace kervo::fuzz
