#pragma once
// The Protracker MOD file, the whole of its layout (mod_format.cpp): title,
// 31 sample headers, order list, signature, patterns, sample data.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/output_file.h"
#include "base/settings.h"
#include "module/pattern_store.h"
#include "pattern/cells.h"
#include "timeline/timeline.h"

namespace kervo {

// Where the 4-byte signature (mod_signature) stands in the file.
inline constexpr std::size_t kModSignatureOffset = 1080;

// The signature of a module with 1 to 32 channels.
std::string mod_signature(int channels);

// Stores each pattern at out's position in one write: 64 rows, each a 4-byte
// cell per channel, channel 1 first. With `share`, a pattern equal to one
// stored before is not stored again.
class ModPatternWriter final : public PatternSink {
public:
    explicit ModPatternWriter(ModuleOutput& out, bool share = false) : out_(out), store_(share, 0) {}
    void put_pattern(const Pattern& pattern) override;

    // The stored pattern that each order position plays, in song order.
    const std::vector<uint16_t>& orders() const { return orders_; }
    uint16_t stored() const { return store_.stored(); }

private:
    ModuleOutput& out_;
    PatternStore store_;
    std::vector<uint16_t> orders_;
};

// The whole MOD file of the analysed timeline, from offset 0 of `out`.
void write_mod(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
               ModuleOutput& out, const Console& console);

}  // namespace kervo
