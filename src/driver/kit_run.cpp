#include "driver/kit_run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "base/platform.h"
#include "driver/command_line.h"
#include "driver/program.h"
#include "kit/kit_builder.h"
#include "kit/kit_directory.h"
#include "kit/soundfont.h"
#include "samples/sample_files.h"

namespace kervo::kit {

namespace {

namespace fs = std::filesystem;

// "--name=value" or "--name value"; true when `options[i]` is option `name`,
// with `value` filled and `i` moved past a separate value.
bool long_option(const std::vector<std::string>& options, std::size_t& i, const std::string& name,
                 std::string& value, const Console& console) {
    const std::string& option = options[i];
    // The "=" form may give an empty value: "--channels=" fills in "", which build then refuses.
    if (option.rfind(name + "=", 0) == 0) {
        value = option.substr(name.size() + 1);
        return true;
    }
    if (option != name) return false;
    if (i + 1 == options.size()) throw console.fatal(name + ": a value must follow");
    // The next word is taken whatever it looks like, so "--format -q" makes "-q" the format and
    // ends in the format error.
    value = options[++i];
    return true;
}

// "mod", "MOD" and "Mod" all name the format, as the extensions of module
// files come in any case.
std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Whether the kit can be written where it is asked for, told before the bank
// is read (a large one takes a while) rather than after: the nearest part of
// `directory` that exists must be a folder that may be written. `name` is the
// directory as the user gave it.
void check_kit_directory(const fs::path& directory, const std::string& name, const Console& console) {
    fs::path place = directory;
    std::error_code error;
    while (!fs::exists(place, error) && place.has_relative_path()) place = place.parent_path();
    if (!fs::is_directory(place, error)) {
        throw console.fatal("cannot create the kit directory " + name + ": " +
                            std::make_error_code(std::errc::not_a_directory).message());
    }
    if (platform::test_writable(platform::utf8_from_path(place)) != 0) {
        const std::string text = std::generic_category().message(errno);
        if (place == directory) throw console.fatal("cannot write into the kit directory " + name + ": " + text);
        throw console.fatal("cannot create the kit directory " + name + ": " + text);
    }
}

// -h, --help or --version anywhere prints its text and does nothing else; the
// first of them decides, as in kervo.
bool print_requested_text(const std::vector<std::string>& options, const Console& console) {
    for (const std::string& option : options) {
        if (option == "-h" || option == "--help") {
            console.out << kKitUsageText << kKitHelpOptions;
            return true;
        }
        if (option == "--version") {
            console.out << "kervo-kit " << kVersionNumber << "\n";
            return true;
        }
    }
    return false;
}

int build(const std::vector<std::string>& options, Console& console) {
    if (print_requested_text(options, console)) return 0;
    bool quiet = false;
    ModuleChoice module;
    bool channels_given = false;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string& option = options[i];
        std::string value;
        if (option == "-q") {
            quiet = true;
        } else if (long_option(options, i, "--channels", value, console)) {
            const bool digits = !value.empty() && value.size() <= 2 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            module.channels = digits ? std::stoi(value) : 0;
            channels_given = true;
            if (module.channels < 1 || module.channels > 32)
                throw console.fatal("--channels=" + value + ": a module has 1 to 32 channels");
        } else if (long_option(options, i, "--format", value, console)) {
            const std::string format = lower_case(value);
            if (format != "mod" && format != "mtm" && format != "xm")
                throw console.fatal("--format=" + value + ": the format is mod, mtm or xm");
            module.format = format == "xm" ? KitFormat::kXm : format == "mtm" ? KitFormat::kMtm : KitFormat::kMod;
        } else if (option.size() > 1 && option[0] == '-') {
            console.emit_message("unknown option " + option);
            console.out << kKitUsageText;
            return 1;
        } else {
            names.push_back(option);
        }
    }
    if (names.size() != 2) {
        console.out << kKitUsageText;
        return 1;
    }
    if (module.format == KitFormat::kXm && !channels_given) module.channels = ModuleChoice::kDefaultXmChannels;
    const std::string& bank = names[0];
    std::error_code error;
    fs::path directory = fs::absolute(platform::path_from_utf8(names[1]), error).lexically_normal();
    // "kit/" names the directory kit, not an empty name inside it.
    if (!directory.has_filename() && directory.has_relative_path()) directory = directory.parent_path();
    const std::string directory_text = platform::utf8_from_path(directory);
    // The configuration's words cannot hold blanks, so its sample path cannot either.
    if (error || directory_text.find_first_of(" \t") != std::string::npos)
        throw console.fatal(names[1] + ": a kit directory whose path holds blanks cannot be named in kervo.cfg");

    check_kit_directory(directory, names[1], console);

    SampleFile file(bank);
    if (!file.is_open()) throw console.fatal("cannot open the SoundFont " + bank + ": " + file.open_failure());
    KitDirectory kit_directory(directory_text, console);
    kit_directory.refuse_to_replace_an_edited_config();
    if (!quiet) console.out << "Reading '" << bank << "'..\n";
    const SoundFont font = read_soundfont(file, bank, console);
    const KitPlan plan = plan_kit(font, module.format, &file);
    if (!plan.default_program) throw console.fatal(bank + ": no playable General MIDI preset in bank 0");

    // A file of that name is refused before creating: create_directories calls
    // it "Not a directory" in libstdc++ and "File exists" in libc++, and the
    // message should not depend on the library a build links.
    const fs::file_status existing = fs::status(directory, error);
    if (fs::exists(existing) && !fs::is_directory(existing)) {
        error = std::make_error_code(std::errc::not_a_directory);
    } else {
        error.clear();
        fs::create_directories(directory, error);
        if (!error && !fs::is_directory(directory)) error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) throw console.fatal("cannot create the kit directory " + names[1] + ": " + error.message());
    if (!quiet)
        console.out << "Writing " << plan.samples.size() << " samples and kervo.cfg to '" << directory_text
                    << "'..\n";
    const std::string sample_path = directory.has_relative_path() ? directory_text + "/" : directory_text;
    const std::string bank_name = platform::utf8_from_path(platform::path_from_utf8(bank).filename());
    const KitSummary summary = write_kit(file, font, plan, directory_text, sample_path, bank_name, module, console);
    const int removed = kit_directory.finish(summary.written);
    if (!quiet) {
        console.out << "Done: " << summary.programs << " programs, " << summary.drum_keys << " drum keys, "
                    << summary.samples << " samples";
        if (removed > 0) console.out << "; removed " << removed << " samples of the earlier kit";
        console.out << ".\n";
    }
    return 0;
}

}  // namespace

int kit_run(const std::vector<std::string>& args, Console& console) {
    return run_program(args, console, "kervo-kit", build);
}

}  // namespace kervo::kit
