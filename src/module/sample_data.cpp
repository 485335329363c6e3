#include "module/sample_data.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "samples/sample_files.h"

namespace kervo {

// The copy below cuts every sample where the formats of one-sample slots end.
static_assert(mod_traits(false).sample_frames == kMaxSampleBytes && mtm_traits(false).sample_frames == kMaxSampleBytes);
static_assert(mod_traits(false).sample_bits == 8 && mtm_traits(false).sample_bits == 8);

namespace {

// A slot whose file gives no sound leaves its notes silent, which nothing else
// would show. The lines come before the progress line, so that the two streams
// do not mix on a terminal (standard error flushes standard output before it
// writes), and whatever -q says, as for every warning. Files that the song does
// not use are not named: large kits name hundreds.
//
// An spath line without its trailing '/' names every file wrongly at once:
// one hint after the lines, where it is read last, shows the fix.
void warn_of_silent_samples(const SlotTable& slots, const Console& console) {
    std::vector<const std::string*> named;
    std::string spath_fix;  // the first file's, should spath lines differ
    std::size_t fixed = 0;
    for (const Instrument* sample : module_samples(slots)) {
        const Instrument& instrument = *sample;
        if (instrument.sample_problem.empty()) continue;
        const auto same = [&](const std::string* path) { return *path == instrument.path; };
        if (std::any_of(named.begin(), named.end(), same)) continue;
        named.push_back(&instrument.path);
        console.emit_message("Warning -- Cannot use sample file '" + instrument.path +
                             "': " + instrument.sample_problem);
        if (instrument.spath_separator == 0) continue;
        // The path is the spath of the name's first mention followed by the name.
        const std::string fix =
            instrument.path.substr(0, instrument.path.size() - instrument.name.size()) + instrument.spath_separator;
        if (spath_fix.empty()) spath_fix = fix;
        fixed += fix == spath_fix ? 1 : 0;
    }
    if (spath_fix.empty()) return;
    const std::string spath = spath_fix.substr(0, spath_fix.size() - 1);
    const std::string files = fixed == named.size() ? "these files" : std::to_string(fixed) + " of these files";
    console.emit_message("Warning -- spath '" + spath + "' lacks its trailing '" + spath_fix.back() + "': 'spath " +
                         spath_fix + "' finds " + files);
}

}  // namespace

std::vector<const Instrument*> module_samples(const SlotTable& slots) {
    std::vector<const Instrument*> samples;
    if (slots.traits.keymaps) {
        for (const KeymapInstrument& instrument : slots.instruments)
            samples.insert(samples.end(), instrument.samples.begin(), instrument.samples.end());
    } else {
        for (uint16_t s = 0; s < slots.used_slots; ++s) samples.push_back(slots.slots[s].instrument);
    }
    return samples;
}

SampleProgress::SampleProgress(const SlotTable& slots, const RunSettings& settings, const Console& console)
    : console_(console), shown_(settings.quiet == 0) {
    warn_of_silent_samples(slots, console);
    if (shown_) console.out << "Writing " << module_samples(slots).size() << " samples: " << std::flush;
}

void SampleProgress::sample_written() const {
    if (shown_) console_.out << '.' << std::flush;
}

void SampleProgress::finish() const {
    if (shown_) console_.out << '\n';
}

std::array<uint16_t, kSlotCount> write_sample_data(const SlotTable& slots, SampleSigns signs,
                                                   const RunSettings& settings, ModuleOutput& out,
                                                   const Console& console) {
    const SampleProgress progress(slots, settings, console);
    out.seek_end();
    std::array<uint16_t, kSlotCount> words{};
    for (uint16_t s = 0; s < slots.used_slots; ++s) {
        const uint32_t bytes =
            copy_sample_data(out, slots.slots[s].instrument->path, signs == SampleSigns::kSigned);
        words[s] = static_cast<uint16_t>(bytes / 2);  // at most kMaxSampleBytes: fits
        progress.sample_written();
    }
    progress.finish();
    return words;
}

}  // namespace kervo
