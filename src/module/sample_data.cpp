#include "module/sample_data.h"

#include <ostream>

#include "samples/sample_files.h"

namespace kervo {

std::array<uint16_t, kSlotCount> write_sample_data(const SlotTable& slots, SampleSigns signs,
                                                   const RunSettings& settings, ModuleOutput& out,
                                                   const Console& console) {
    const bool progress = settings.quiet == 0;
    if (progress) console.out << "Writing " << slots.used_slots << " samples: " << std::flush;
    out.seek_end();
    std::array<uint16_t, kSlotCount> words{};
    for (uint16_t s = 0; s < slots.used_slots; ++s) {
        const uint32_t bytes =
            copy_sample_data(out, slots.slots[s].instrument->path, signs == SampleSigns::kSigned);
        words[s] = static_cast<uint16_t>(bytes / 2);  // at most kMaxSampleBytes: fits
        if (progress) console.out << '.' << std::flush;
    }
    if (progress) console.out << '\n';
    return words;
}

}  // namespace kervo
