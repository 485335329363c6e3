#pragma once
// Shared helpers for the tests: a captured console, a temporary directory and
// small file helpers.

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/console.h"

namespace kervo::testing {

// A Console whose two streams are strings.
struct CapturedConsole {
    std::ostringstream out;
    std::ostringstream err;
    Console console{out, err, "kervo"};
};

// A fresh directory, removed with everything in it when the fixture ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The full path of `name` inside the directory, as a string.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Writes `bytes` (or text) to `name` and returns its full path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

std::vector<uint8_t> read_file(const std::string& path);

// A file that a run takes for a module of its own making, and so may replace:
// `text` at its start, then zero bytes up to an 8-channel MOD signature.
std::vector<uint8_t> earlier_module(const std::string& text);

// The extension a module of `modfmt` (1 MOD, 2 MTM, 3 XM) is written with.
inline const char* module_extension(int modfmt) { return modfmt == 3 ? "xm" : modfmt == 2 ? "mtm" : "mod"; }

// Runs `program` through the system's shell (/bin/sh or cmd.exe) with
// `arguments` (words without blanks or quotes), its standard output discarded,
// and returns its exit code.
int run_quietly(const std::string& program, const std::string& arguments);

// Runs the real `run` in-process with the working directory changed to `dir`
// for the call; returns the exit code.
struct RunResult {
    int code = 0;
    std::string out;
    std::string err;
};
RunResult run_in(const std::filesystem::path& dir, const std::vector<std::string>& args);

}  // namespace kervo::testing
