#include <algorithm>

#include "config/configuration.h"
#include "base/platform.h"
#include "samples/sample_files.h"

namespace kervo {

Instrument& InstrumentRegistry::find_or_add_instrument(const std::string& name, const std::string& spath) {
    // std::string compares as unsigned bytes, the order strcmp gives.
    auto place = instruments_.lower_bound(name);
    if (place != instruments_.end() && place->first == name) return place->second;
    Instrument instrument;
    instrument.name = name;
    instrument.path = sample_path(spath, name);
    named_paths_.push_back(instrument.path);
    const SampleProbe probe = probe_sample(instrument.path);
    instrument.rate = probe.rate;
    instrument.sample_problem = probe.problem;
    // The name was joined to spath as it stands; a file found with a separator
    // between them is almost surely the one meant. Where '\\' separates too
    // and spath is written with it, the hint keeps to it.
    if (!probe.problem.empty() && !spath.empty() && !platform::ends_in_separator(spath)) {
        const bool backslashes = spath.find('\\') != std::string::npos && platform::ends_in_separator("\\");
        const char separator = backslashes ? '\\' : '/';
        if (probe_sample(sample_path(spath + separator, name)).problem.empty()) instrument.spath_separator = separator;
    }
    return instruments_.emplace_hint(place, name, std::move(instrument))->second;
}

bool InstrumentRegistry::prune_registry() {
    std::erase_if(instruments_, [](const auto& entry) { return entry.second.base_note == -1; });
    return !instruments_.empty();
}

void drop_untuned_references(ProgramMap& programs, DrumMap& drums) {
    const auto untuned = [](const Instrument* instrument) { return instrument->base_note == -1; };
    // A shared list is cleaned through its first entry; the later ones find it
    // clean, or empty and then let go of it as well.
    for (auto& entry : programs.entries) {
        if (!entry) continue;
        std::erase_if(*entry, untuned);
        if (entry->empty()) entry.reset();
    }
    for (std::size_t k = 0; k < drums.keys.size(); ++k) {
        if (drums.keys[k] == nullptr || !untuned(drums.keys[k])) continue;
        drums.keys[k] = nullptr;
        drums.unsampled_keys.set(k);
    }
}

}  // namespace kervo
