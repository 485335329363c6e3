#pragma once
// The FastTracker 2 XM file (version 0x0104), the whole of its layout
// (xm_format.cpp): header and order table, packed patterns, then each
// instrument with its sample headers and sample data.

#include <cstdint>
#include <vector>

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/output_file.h"
#include "base/settings.h"
#include "module/pattern_store.h"
#include "pattern/cells.h"
#include "timeline/timeline.h"

namespace kervo {

// Stores each pattern at out's position: its 9-byte header, then its cells
// packed row by row, channel 1 first. With `share`, a pattern equal to one
// stored before is not stored again.
class XmPatternWriter final : public PatternSink {
public:
    explicit XmPatternWriter(ModuleOutput& out, bool share = false) : out_(out), store_(share, 0) {}
    void put_pattern(const Pattern& pattern) override;
    // Only the pattern's first `rows` rows (1..64), as a pattern of that length.
    void put_first_rows(const Pattern& pattern, int rows);
    // Bytes written so far.
    uint64_t bytes() const { return bytes_; }
    // The stored pattern that each order position plays, in song order.
    const std::vector<uint16_t>& orders() const { return orders_; }
    uint16_t stored() const { return store_.stored(); }

private:
    ModuleOutput& out_;
    uint64_t bytes_ = 0;
    PatternStore store_;
    std::vector<uint16_t> orders_;
};

// A sample's tuning as XM keeps it: the semitones its notes are transposed
// by, and the rest in 1/128 semitone, -64..63.
struct XmTuning {
    int8_t relative_note = 0;
    int8_t finetune = 0;
};

// The tuning that plays an instrument's notes at the pitch a MOD plays them
// at: base note 60 with finetune 0 sounds at MOD's reference rate
// (kReferenceRate) where XM's C-4 would sound at 8363 Hz, and the MOD
// finetune's eighths of a semitone become sixteen 128ths each.
XmTuning xm_tuning(const Instrument& instrument);

// The whole XM file of the analysed timeline, from offset 0 of `out`.
void write_xm(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
              ModuleOutput& out, const Console& console);

}  // namespace kervo
