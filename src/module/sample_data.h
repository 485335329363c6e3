#pragma once
// The sample data that ends every module, with its progress line.

#include <array>
#include <cstdint>
#include <vector>

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/output_file.h"
#include "base/settings.h"

namespace kervo {

// The samples of the used slots, or of the keymap instruments, in the order
// the module stores them; a sample file in two instruments comes twice.
std::vector<const Instrument*> module_samples(const SlotTable& slots);

// The progress line of the sample data, "Writing N samples: " and a dot per
// sample unless quiet, after a warning for each sample file that gives no
// sound (named once, whatever -q says, as every warning).
class SampleProgress {
public:
    SampleProgress(const SlotTable& slots, const RunSettings& settings, const Console& console);
    void sample_written() const;
    void finish() const;

private:
    const Console& console_;
    bool shown_;
};

enum class SampleSigns { kSigned, kUnsigned };

// Appends the sound of every used slot at the end of `out`, in slot order,
// printing "Writing N samples: " and a dot per sample unless quiet. Returns
// each slot's length in 16-bit words (every copy holds an even number of
// bytes); 0 for the free slots.
std::array<uint16_t, kSlotCount> write_sample_data(const SlotTable& slots, SampleSigns signs,
                                                   const RunSettings& settings, ModuleOutput& out,
                                                   const Console& console);

}  // namespace kervo
