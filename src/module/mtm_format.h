#pragma once
// The MultiTracker MTM file, the whole of its layout (mtm_format.cpp): header,
// sample headers, order list, tracks, sequencing table, sample data.

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/output_file.h"
#include "base/settings.h"
#include "pattern/cells.h"
#include "timeline/timeline.h"

namespace kervo {

// Stores each pattern at out's position in one write, as a track per channel:
// 64 cells of 3 bytes, row by row, channel 1's track first.
class MtmTrackWriter final : public PatternSink {
public:
    explicit MtmTrackWriter(ModuleOutput& out) : out_(out) {}
    void put_pattern(const Pattern& pattern) override;
    void put_start_pans(const std::array<int16_t, kMaxChannels>& steps) override { start_pans = steps; }

    // The pans the generator chose for the header, -1 where it chose none.
    std::array<int16_t, kMaxChannels> start_pans = [] {
        std::array<int16_t, kMaxChannels> none{};
        none.fill(-1);
        return none;
    }();

private:
    ModuleOutput& out_;
};

// The whole MTM file of the analysed timeline, from offset 0 of `out`.
void write_mtm(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
               ModuleOutput& out, const Console& console);

}  // namespace kervo
