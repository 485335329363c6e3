#include "driver/command_line.h"

#include <cstdint>

#include "driver/names.h"
#include "base/numbers.h"

namespace kervo {

const char* const kUsageText =
    "Use: kervo [-cFile] [-dChannel] [-fFrac] [-q] [-s] infile[.mid] [outfile[.mod]]\n"
    "  version 0.3\n"
    "  Creates Protracker MOD and MTM files from General MIDI files\n";

CommandLine parse_command_line(const std::vector<std::string>& args, RunSettings& settings,
                               const Console& console) {
    CommandLine line;
    for (const std::string& arg : args) {
        if (!arg.empty() && arg[0] == '-') {
            const char letter = arg.size() > 1 ? arg[1] : '\0';
            const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
            switch (letter) {
            case 'c':
                if (!value.empty()) line.config_name = value;
                break;
            case 'd':
                // Channel 10 is stored as 9; -d0 wraps to 255, which matches no channel.
                // The wrap to a byte (RunSettings::drumch) is worked unsigned so that
                // -d-2147483648 wraps like every other number instead of overflowing,
                // and picks the same channel with every compiler.
                settings.drumch = static_cast<uint8_t>(static_cast<uint32_t>(leading_number(value)) - 1u);
                break;
            case 'f': {
                const int16_t fraction = parse_fraction(value.c_str());
                if (fraction != 0) {
                    settings.fract = fraction;
                } else {
                    console.emit_message("Invalid quantize fraction - using default");
                }
                break;
            }
            case 'q':
                settings.quiet = settings.quiet == 0 ? 1 : 0;
                break;
            case 's':
                settings.stats = settings.stats == 0 ? 1 : 0;
                break;
            default:
                break;  // unknown options, and a lone "-", are ignored
            }
            continue;
        }
        ++line.plain_arguments;
        if (line.plain_arguments == 1) {
            std::string base = arg;
            line.input_name = add_default_extension(base, "mid");
            line.output_base = base;
        } else if (line.plain_arguments == 2) {
            line.output_base = output_base_from(arg, line.output_base);
        }
    }
    return line;
}

}  // namespace kervo
