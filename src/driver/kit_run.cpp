#include "driver/kit_run.h"

#include <filesystem>
#include <ostream>
#include <system_error>

#include "base/platform.h"
#include "driver/program.h"
#include "kit/kit_builder.h"
#include "kit/soundfont.h"
#include "samples/sample_files.h"

namespace kervo::kit {

namespace {

namespace fs = std::filesystem;

int build(const std::vector<std::string>& options, Console& console) {
    bool quiet = false;
    std::vector<std::string> names;
    for (const std::string& option : options) {
        if (option == "-q") {
            quiet = true;
        } else if (option.size() > 1 && option[0] == '-') {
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
    const std::string& bank = names[0];
    std::error_code error;
    fs::path directory = fs::absolute(platform::path_from_utf8(names[1]), error).lexically_normal();
    // "kit/" names the directory kit, not an empty name inside it.
    if (!directory.has_filename() && directory.has_relative_path()) directory = directory.parent_path();
    const std::string directory_text = platform::utf8_from_path(directory);
    // The configuration's words cannot hold blanks, so its sample path cannot either.
    if (error || directory_text.find_first_of(" \t") != std::string::npos)
        throw console.fatal(names[1] + ": a kit directory whose path holds blanks cannot be named in kervo.cfg");

    SampleFile file(bank);
    if (!file.is_open()) throw console.fatal(bank + ": cannot open the SoundFont");
    if (!quiet) console.out << "Reading '" << bank << "'..\n";
    const SoundFont font = read_soundfont(file, bank, console);
    const KitPlan plan = plan_kit(font);
    if (!plan.default_program) throw console.fatal(bank + ": no playable General MIDI preset in bank 0");

    fs::create_directories(directory, error);
    if (error || !fs::is_directory(directory))
        throw console.fatal(names[1] + ": cannot create the directory");
    if (!quiet)
        console.out << "Writing " << plan.samples.size() << " samples and kervo.cfg to '" << directory_text
                    << "'..\n";
    const std::string sample_path = directory.has_relative_path() ? directory_text + "/" : directory_text;
    const std::string bank_name = platform::utf8_from_path(platform::path_from_utf8(bank).filename());
    const KitSummary summary = write_kit(file, font, plan, directory_text, sample_path, bank_name, console);
    if (!quiet)
        console.out << "Done: " << summary.programs << " programs, " << summary.drum_keys << " drum keys, "
                    << summary.samples << " samples.\n";
    return 0;
}

}  // namespace

int kit_run(const std::vector<std::string>& args, Console& console) {
    return run_program(args, console, "kervo-kit", build);
}

}  // namespace kervo::kit
