#pragma once
// What kervo and kervo-kit share around their own work: the console on the
// standard streams, the program's name, and the one place where a fatal error
// or a failed allocation becomes a line on standard error and exit code 1.

#include <string>
#include <vector>

#include "base/console.h"

namespace kervo {

// A program's own work. `options` holds the arguments after the invocation name.
// Returns the exit code (0, or 1 after the usage text); errors are thrown as Fatal.
using ProgramBody = int (*)(const std::vector<std::string>& options, Console& console);

// Names `console` after the invocation (`args[0]` without its directories, or
// `default_name` when there is none) and runs `body` on the rest of `args`.
// A Fatal, or running out of memory, prints its line on standard error after
// whatever standard output holds so far, and returns 1.
int run_program(const std::vector<std::string>& args, Console& console, const char* default_name,
                ProgramBody body);

// The process around a run: the platform's start-up (binary standard streams,
// interrupt handling), the arguments as UTF-8 strings, a console on std::cout
// and std::cerr, and standard output flushed before the exit code is returned.
// `run` is the program's whole run (for example kervo::run).
int program_main(int argc, char** argv, int (*run)(const std::vector<std::string>& args, Console& console));

}  // namespace kervo
