/*
 * Runs a program through the shell and reports its exit code and output. run_program builds one
 * quoted command line, sends both output streams to temporary files and reads them back once the
 * process has ended. The remaining functions decide whether, and how, a test can shed root's
 * rights.
 */
#include "support/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kervo::testing {

namespace {

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace

std::string shell_quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

RunResult run_program(const std::string& binary, const std::filesystem::path& dir,
                      const std::vector<std::string>& args, const ProcessOptions& options) {
    // The streams go outside `dir`, so that they never count as files the run left.
    const TempDir streams;
    // The cd comes first, so a relative binary path is looked up from `dir`. With exec the program
    // replaces the shell, so its own exit or signal is what std::system reports.
    std::string command = "cd " + shell_quote(dir.string()) + " && " + options.before + " exec " +
                          options.wrapper + " " + shell_quote(binary);
    for (const auto& arg : args) command += " " + shell_quote(arg);
    command += " >" + shell_quote(streams.file("out")) + " 2>" + shell_quote(streams.file("err")) + " </dev/null";
    const int status = std::system(command.c_str());
    if (status == -1) throw std::runtime_error("cannot start /bin/sh");

    RunResult result;
    if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A program killed by SIGKILL (9) gives 137.
        result.code = 128 + WTERMSIG(status);
    }
    result.out = slurp(streams.file("out"));
    result.err = slurp(streams.file("err"));
    return result;
}

bool running_as_root() { return geteuid() == 0; }

std::string as_unprivileged_user() {
    // --clear-groups matters too: root's supplementary groups could otherwise still grant access.
    return running_as_root() ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
}

bool permissions_can_be_tested() {
    return !running_as_root() || std::system("command -v setpriv >/dev/null 2>&1") == 0;
}

}  // namespace kervo::testing
