#pragma once
// The MultiTracker MTM file, the whole of its layout (mtm_format.cpp): header,
// sample headers, order list, tracks, sequencing table, sample data.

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

// Stores each pattern at out's position in one write, as a track per channel:
// 64 cells of 3 bytes, row by row, channel 1's track first. With `share`, a
// track equal to one stored before is not stored again, an empty one not at
// all (track 0 is the empty track), and a pattern whose tracks are those of
// an earlier one is that pattern.
class MtmTrackWriter final : public PatternSink {
public:
    explicit MtmTrackWriter(ModuleOutput& out, bool share = false)
        : out_(out), share_(share), tracks_(share, 1), patterns_(share, 0) {}
    void put_pattern(const Pattern& pattern) override;
    void put_start_pans(const std::array<int16_t, kMaxChannels>& steps) override { start_pans = steps; }

    // The pans the generator chose for the header, -1 where it chose none.
    std::array<int16_t, kMaxChannels> start_pans = [] {
        std::array<int16_t, kMaxChannels> none{};
        none.fill(-1);
        return none;
    }();

    // The stored pattern that each order position plays, in song order.
    const std::vector<uint16_t>& orders() const { return orders_; }
    uint16_t stored_tracks() const { return tracks_.stored(); }
    uint16_t stored_patterns() const { return patterns_.stored(); }
    // The track numbers of each stored pattern, as the file stores them.
    const std::vector<uint8_t>& sequencing_table() const { return sequencing_table_; }

private:
    ModuleOutput& out_;
    bool share_;
    PatternStore tracks_;
    PatternStore patterns_;
    std::vector<uint8_t> sequencing_table_;
    std::vector<uint16_t> orders_;
};

// The whole MTM file of the analysed timeline, from offset 0 of `out`.
void write_mtm(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
               ModuleOutput& out, const Console& console);

}  // namespace kervo
