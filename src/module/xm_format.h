#pragma once
// The FastTracker 2 XM file (version 0x0104), the whole of its layout
// (xm_format.cpp): header and order table, packed patterns, then each
// instrument with its sample headers and sample data.

#include <cstdint>

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/output_file.h"
#include "base/settings.h"
#include "pattern/cells.h"
#include "timeline/timeline.h"

namespace kervo {

// Stores each pattern at out's position: its 9-byte header, then its cells
// packed row by row, channel 1 first.
class XmPatternWriter final : public PatternSink {
public:
    explicit XmPatternWriter(ModuleOutput& out) : out_(out) {}
    void put_pattern(const Pattern& pattern) override;
    // Bytes written so far.
    uint64_t bytes() const { return bytes_; }

private:
    ModuleOutput& out_;
    uint64_t bytes_ = 0;
};

// A sample's tuning as XM keeps it: the semitones its notes are transposed
// by, and the rest in 1/128 semitone: -64..56 in steps of 8, the 1/16
// semitone that players sound.
struct XmTuning {
    int8_t relative_note = 0;
    int8_t finetune = 0;
};

// The tuning that plays an instrument's notes at the pitch a MOD plays them
// at: base note 60 with finetune 0 sounds at MOD's reference rate
// (kReferenceRate) where XM's C-4 would sound at 8363 Hz, and the MOD
// finetune's eighths of a semitone become sixteen 128ths each; the whole is
// rounded to the nearest 1/16 semitone.
XmTuning xm_tuning(const Instrument& instrument);

// The whole XM file of the analysed timeline, from offset 0 of `out`.
void write_xm(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
              ModuleOutput& out, const Console& console);

}  // namespace kervo
