#include "driver/run.h"

#include <ostream>

#include "arrange/sample_slots.h"
#include "config/config_reader.h"
#include "config/configuration.h"
#include "driver/command_line.h"
#include "driver/names.h"
#include "driver/output_guard.h"
#include "driver/program.h"
#include "base/files.h"
#include "base/settings.h"
#include "midi/midi_file.h"
#include "module/module_writer.h"
#include "base/output_file.h"
#include "base/platform.h"
#include "timeline/timeline.h"

namespace kervo {

namespace {

// Makes sure the process may hold enough files open for one handle per MIDI
// track: the MIDI file, a handle per track for the usual track counts, the
// configuration and the standard streams fit in 40.
void widen_handle_table() {
    constexpr unsigned kWanted = 40;
    platform::ensure_open_files(kWanted);
}

// A second name that is the input, or another song, is far more likely a slip
// (two songs meant for two runs) than a wish to lose that file: it is refused
// before anything is written. An existing module is replaced as always.
void refuse_to_replace_a_song(const std::string& input_name, const std::string& output_name,
                              const Console& console) {
    if (is_same_file(input_name, output_name))
        throw console.fatal("Will not write over the input file: " + output_name);
    if (regular_file_begins_with(output_name, kMidiFileTag))
        throw console.fatal("Will not write over the MIDI file: " + output_name);
}

int convert(const std::vector<std::string>& options, Console& console) {
    widen_handle_table();

    RunSettings settings;
    CommandLine line = parse_command_line(options, settings, console);
    if (line.request != CommandLine::Request::convert) {
        console.out << (line.request == CommandLine::Request::help ? kHelpText : kVersionText);
        return 0;
    }
    if (line.plain_arguments < 1 || line.plain_arguments > 2) {
        console.out << kUsageText;
        return 1;
    }

    Configuration config;
    read_config(line.config_name, settings, config, console);

    std::string output_base = line.output_base;
    const std::string output_name =
        add_default_extension(output_base, settings.modfmt == 1 ? "mod" : settings.modfmt == 2 ? "mtm" : "xm");

    if (settings.quiet == 0) {
        console.out << "kervo ver 0.3: Converting '" << line.input_name << "' to '" << output_name
                    << "'\n";
    }
    if (platform::test_readable(line.input_name) != 0) throw console.system_error();
    refuse_to_replace_a_song(line.input_name, output_name, console);
    refuse_to_replace_a_users_file(output_name, line.config_name, config, console);

    Timeline timeline;
    timeline.row_capacity = module_row_capacity(settings);
    if (!read_midi_file(line.input_name, settings, console, timeline)) {
        throw console.fatal("Not a legal MIDI file: " + line.input_name);
    }
    if (settings.title_from_song != 0 && !timeline.song_name.empty()) settings.title = timeline.song_name;

    if (settings.quiet == 0) console.out << "Analyzing..\n";
    SlotTable slots;
    analyze_timeline(timeline, config, settings, module_traits(settings), slots, console);

    if (settings.quiet == 0) console.out << "Writing..\n";
    FileOutput output(output_name, console);
    write_module(timeline, slots, settings, output, console);
    output.commit();

    if (settings.quiet == 0) console.out << "Done.\n";
    return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, Console& console) {
    return run_program(args, console, "kervo", convert);
}

}  // namespace kervo
