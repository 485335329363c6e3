#pragma once
// Where the program's lines go. Phases print through a Console so that tests can
// capture the exact bytes, and report fatal errors by throwing Fatal, which only
// run() turns into a line on standard error and exit code 1.

#include <iosfwd>
#include <string>

namespace kervo {

// A fatal error, already formatted as the line to print (without its newline);
// an error that says more has further lines, joined by newlines.
struct Fatal {
    std::string line;
};

struct Console {
    std::ostream& out;
    std::ostream& err;
    std::string program_name = "kervo";

    // "program: text\n" on standard error; the caller decides whether to go on.
    void emit_message(const std::string& text) const;
    // A Fatal holding "program: text".
    Fatal fatal(const std::string& text) const;
    // A Fatal holding "program: <the standard library's text for errno>", the line
    // printed after a failed open, read, seek, write or allocation.
    Fatal system_error() const;
    Fatal system_error(int error_number) const;
    // The text of `fatal` without "program: " before it, for a caller that
    // names the file the failure was about.
    std::string text_of(const Fatal& fatal) const;
};

}  // namespace kervo
