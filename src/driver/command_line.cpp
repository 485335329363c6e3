#include "driver/command_line.h"

#include <cctype>
#include <cstdint>

#include "driver/names.h"
#include "base/numbers.h"

namespace kervo {

#ifndef KERVO_VERSION
#error "KERVO_VERSION comes from the CMake project's version"
#endif

const char* const kUsageText =
    "Use: kervo [-cFile] [-dChannel] [-fFrac] [-q] [-s] infile[.mid] [outfile[.mod]]\n"
    "  version 0.3\n"
    "  Creates Protracker MOD and MTM files from General MIDI files\n";

const char* const kHelpText =
    "Use: kervo [-cFile] [-dChannel] [-fFrac] [-q] [-s] infile[.mid] [outfile[.mod]]\n"
    "  version " KERVO_VERSION "\n"
    "  Converts a General MIDI file into a Protracker MOD, MultiTracker MTM or\n"
    "  FastTracker 2 XM module; the configuration's modfmt line chooses which.\n"
    "  -cFile      read the configuration from File instead of kervo.cfg\n"
    "  -dChannel   the MIDI channel that plays drums (default 10; -d0: none)\n"
    "  -fFrac      the note value of one row: 16 (the default) a sixteenth note,\n"
    "              8 an eighth; 8t (or 9) eighth-note triplets\n"
    "  -q          quiet: no banner and no progress lines\n"
    "  -s          print statistics\n"
    "  -h, --help  print this text\n"
    "  --version   print the version\n"
    "  The module is named after infile, with .mod, .mtm or .xm, unless outfile\n"
    "  names it; an outfile that ends in a separator names a folder for it.\n"
    "  kervo never writes over a file that is not a module it could have made.\n";

const char* const kVersionText = "kervo " KERVO_VERSION "\n";
const char* const kVersionNumber = KERVO_VERSION;

namespace {

// -h (chosen by its second letter, as every short option is), --help or
// --version; the first of them decides.
CommandLine::Request requested_text(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--help" || (arg.size() > 1 && arg[0] == '-' && arg[1] == 'h')) return CommandLine::Request::help;
        if (arg == "--version") return CommandLine::Request::version;
    }
    return CommandLine::Request::convert;
}

// An option the program does not know is ignored, as it always was, but named:
// a mistyped option would otherwise change the run in silence.
// `next` is the argument after it, or empty: "-o x.mod" means x.mod.
void warn_of_unknown_option(const std::string& arg, const std::string& next, const Console& console) {
    std::string text = "Warning -- Unknown option ignored: " + arg;
    // Users of other converters look for an output option; the output's name
    // is the second plain argument here.
    if (arg.rfind("-o", 0) == 0 || arg.rfind("--o", 0) == 0) {
        const auto equals = arg.find('=');
        std::string name = equals != std::string::npos ? arg.substr(equals + 1) : std::string();
        if (name.empty() && equals == std::string::npos && !next.empty() && next[0] != '-') name = next;
        if (name.empty()) name = "out.mod";
        text += " (the output name follows the MIDI file's: " + console.program_name + " song.mid " + name + ")";
    } else {
        text += " (" + console.program_name + " --help lists the options)";
    }
    console.emit_message(text);
}

std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "-c kervo-xm.cfg" reads kervo.cfg and takes the configuration's name as the
// MIDI file: the run then fails on a name the user did not mean as one, so the
// option is named with the fix before that happens.
// A MIDI file after it is the song, not a misplaced configuration name.
void warn_of_empty_config_option(const std::string& next, const Console& console) {
    const bool midi = next.size() > 4 && lower_case(next.substr(next.size() - 4)) == ".mid";
    const std::string name = !next.empty() && next[0] != '-' && !midi ? next : std::string("File");
    console.emit_message("Warning -- Option -c ignored: the configuration's name follows it without a space (-c" +
                         name + ")");
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, RunSettings& settings,
                               const Console& console) {
    CommandLine line;
    line.request = requested_text(args);
    if (line.request != CommandLine::Request::convert) return line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string& next = i + 1 < args.size() ? args[i + 1] : std::string();
        if (!arg.empty() && arg[0] == '-') {
            const char letter = arg.size() > 1 ? arg[1] : '\0';
            const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
            switch (letter) {
            case 'c':
                if (!value.empty()) {
                    line.config_name = value;
                } else {
                    warn_of_empty_config_option(next, console);
                }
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
                warn_of_unknown_option(arg, next, console);  // also a lone "-"
                break;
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
