#pragma once
// Pattern cells as the module file stores them, gathered into whole blocks:
// one MOD pattern, or the tracks of one MTM pattern.

#include <array>
#include <cstdint>

#include "base/output_file.h"

namespace kervo {

constexpr int kMaxChannels = 32;
constexpr int kRowsPerPattern = 64;
constexpr int kModCellBytes = 4;
constexpr int kMtmCellBytes = 3;
constexpr int kMtmTrackBytes = kRowsPerPattern * kMtmCellBytes;  // 192

// Amiga period (finetune 0) of each module pitch 0..127. Pitch 0 is no note;
// pitches below 36 play as 36 and above 95 as 95, the ends of the range.
extern const std::array<uint16_t, 128> kPeriodTable;

// The period of a pitch; pitches past the table play as its last entry.
uint16_t period_of(uint16_t pitch);

class PatternBuffer {
public:
    // `maxchan` outside 1..32 is taken as the nearest of those; any `modfmt`
    // but 2 (MTM) writes MOD cells.
    PatternBuffer(int maxchan, int modfmt);

    // Stores one cell (sample number 0..31, module pitch or 0, effect word) and,
    // when that completes the block, writes the whole block to `out` in one write.
    // Cells come row by row, channel 1 first. Values out of range are cut to
    // their fields' widths; nothing is indexed by them.
    void put_cell(ModuleOutput& out, uint16_t sample_number, uint16_t pitch, uint16_t effect);

    int block_size() const { return size_; }

private:
    bool mtm_;
    int size_;       // bytes of one block: maxchan * 256 (MOD) or maxchan * 192 (MTM)
    int bytes_left_;
    int write_pos_;  // offset in data_ of the next cell
    std::array<uint8_t, kMaxChannels * kRowsPerPattern * kModCellBytes> data_{};
};

}  // namespace kervo
