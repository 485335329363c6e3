#pragma once
// The command line: options and plain arguments, in any order.

#include <string>
#include <vector>

#include "base/console.h"
#include "base/settings.h"

namespace kervo {

// Printed when a run has no name or too many. These three lines, "version 0.3"
// included, are what every earlier version printed there (the corpus of old
// runs holds them), so a wrapper that shows or reads them sees no change
// whatever the project's version; new options are told in kHelpText.
extern const char* const kUsageText;
// Printed by -h and --help: the usage text and what every option does.
extern const char* const kHelpText;
// Printed by --version.
extern const char* const kVersionText;
// The project's version alone, for kervo-kit's --version.
extern const char* const kVersionNumber;

struct CommandLine {
    // A run that asks for the help or the version text does nothing else.
    enum class Request { convert, help, version };
    Request request = Request::convert;
    std::string config_name = "kervo.cfg";
    std::string input_name;   // with ".mid" added when it had no extension
    std::string output_base;  // the output name before its extension is chosen
    int plain_arguments = 0;
};

// Applies the options to `settings` (warnings go through `console`) and collects
// the file names. `args` holds the arguments after the invocation name. When
// they ask for the help or the version text, nothing else is applied or
// warned about.
CommandLine parse_command_line(const std::vector<std::string>& args, RunSettings& settings,
                               const Console& console);

}  // namespace kervo
