#pragma once
// The command line: options and plain arguments, in any order.

#include <string>
#include <vector>

#include "base/console.h"
#include "base/settings.h"

namespace kervo {

extern const char* const kUsageText;

struct CommandLine {
    std::string config_name = "kervo.cfg";
    std::string input_name;   // with ".mid" added when it had no extension
    std::string output_base;  // the output name before its extension is chosen
    int plain_arguments = 0;
};

// Applies the options to `settings` (warnings go through `console`) and collects
// the file names. `args` holds the arguments after the invocation name.
CommandLine parse_command_line(const std::vector<std::string>& args, RunSettings& settings,
                               const Console& console);

}  // namespace kervo
