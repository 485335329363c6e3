// Configuration text of any content, read into the registry and the maps. Sample
// files it names are mostly missing, which the reader takes as rate 8287.

#include <cstdint>
#include <sstream>

#include "config/config_reader.h"
#include "config/configuration.h"
#include "base/console.h"
#include "base/settings.h"
#include "fuzz_support.h"

using namespace kervo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int free_before = fuzz::lowest_free_descriptor();
    const std::string path = fuzz::write_scratch_file("kervo.cfg", data, size);

    std::ostringstream out;
    std::ostringstream err;
    Console console{out, err, "kervo"};
    RunSettings settings;
    Configuration config;
    try {
        read_config(path, settings, config, console);
        // A configuration that was accepted must be one the later phases can use.
        fuzz::check(config.programs.list(ProgramMap::kDefault) != nullptr, "accepted without a default list");
        fuzz::check(config.registry.size() > 0, "accepted without sample definitions");
        fuzz::check(settings.maxchan >= 1 && settings.maxchan <= 32, "channel count out of range");
        fuzz::check(settings.modfmt >= 1 && settings.modfmt <= 3, "unknown module format");  // MOD, MTM, XM
        fuzz::check(settings.fract != 0, "quantise fraction 0 accepted");
        // Every instrument a program or drum key may choose is a tuned one that
        // pruning kept.
        const auto live = [&config](const Instrument* instrument) {
            const auto& all = config.registry.instruments();
            const auto found = all.find(instrument->name);
            return found != all.end() && &found->second == instrument && instrument->base_note != -1;
        };
        for (const auto& entry : config.programs.entries) {
            if (!entry) continue;
            fuzz::check(!entry->empty(), "an empty program list");
            for (const Instrument* instrument : *entry) fuzz::check(live(instrument), "a list names a pruned instrument");
        }
        for (const Instrument* instrument : config.drums.keys) {
            if (instrument != nullptr) fuzz::check(live(instrument), "a drum key names a pruned instrument");
        }
    } catch (const Fatal& fatal) {
        fuzz::check(fatal.line.rfind("kervo: ", 0) == 0, "fatal line without the program name");
        // A refused line is told in two lines, the second about the same line.
        const std::string refused = "kervo: Error in config file: line ";
        const std::size_t end = fatal.line.find('\n');
        if (fatal.line.rfind(refused, 0) == 0) {
            fuzz::check(end != std::string::npos, "a refused line without what is wrong with it");
            const std::string where = "line " + fatal.line.substr(refused.size(), end - refused.size()) + ": ";
            fuzz::check(fatal.line.compare(end + 1, 7 + where.size(), "kervo: " + where) == 0,
                        "what is wrong names another line");
            fuzz::check(fatal.line.find('\n', end + 1) == std::string::npos, "more than two lines");
        } else {
            fuzz::check(end == std::string::npos, "an end check in more than one line");
        }
        for (const char c : fatal.line) {
            const bool shown = c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
            fuzz::check(shown, "a control byte in an error");
        }
    }
    // The warnings quote the file's words, which must reach no terminal raw.
    for (const char c : err.str()) {
        fuzz::check(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F), "a control byte in a warning");
    }
    fuzz::check(fuzz::lowest_free_descriptor() == free_before, "the configuration file was left open");
    return 0;
}
