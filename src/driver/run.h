#pragma once
// The whole kervo run, from the argument vector to the exit code, inside the
// skeleton both programs share (driver/program.h).

#include <string>
#include <vector>

#include "base/console.h"

namespace kervo {

// `args` holds the invocation name first, as argv does. Returns the exit code:
// 0 after a completed conversion, 1 after any fatal error or the usage text.
int run(const std::vector<std::string>& args, Console& console);

}  // namespace kervo
