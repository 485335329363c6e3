#pragma once
// Runs the real kervo binary as a separate process, for what only a process can
// show: resource limits, other users' permissions, devices, exit codes.

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kervo::testing {

// Quotes a word for /bin/sh.
std::string shell_quote(const std::string& word);

struct ProcessOptions {
    // Shell commands run first, such as "ulimit -n 20;".
    std::string before;
    // A command that runs the binary for the shell, such as as_unprivileged_user().
    std::string wrapper;
};

// Runs `/bin/sh -c "<before> exec <wrapper> <binary> <args...>"` in `dir`, with
// standard input from /dev/null, and returns its exit code with what it wrote on
// each stream. A process killed by a signal gives 128 + the signal number.
RunResult run_program(const std::string& binary, const std::filesystem::path& dir,
                      const std::vector<std::string>& args, const ProcessOptions& options = {});

#ifdef KERVO_BINARY
// The same with the kervo binary that this build made.
inline RunResult run_binary(const std::filesystem::path& dir, const std::vector<std::string>& args,
                            const ProcessOptions& options = {}) {
    return run_program(KERVO_BINARY, dir, args, options);
}
#endif

// True when the tests run as root, for whom permission bits stop nothing.
bool running_as_root();

// A wrapper for run_binary that makes root's run that of the unprivileged user
// nobody (setpriv), so that permission bits apply; empty when not root. The
// directory must then be one that nobody may enter.
std::string as_unprivileged_user();

// False when the tests run as root and setpriv is missing: then nothing can make
// permission bits count, and the tests that need them skip.
bool permissions_can_be_tested();

}  // namespace kervo::testing
