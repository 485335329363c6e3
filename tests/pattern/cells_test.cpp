#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern/cells.h"

namespace kervo {
namespace {

constexpr int kMod = 1;
constexpr int kMtm = 2;

// Remembers the size of every write, to show that blocks go out whole.
class CountingOutput : public MemoryOutput {
public:
    std::vector<std::size_t> writes;
    void write(const uint8_t* data, std::size_t size) override {
        writes.push_back(size);
        MemoryOutput::write(data, size);
    }
};

// The bytes of one cell, stored alone in a one-channel block that is then completed with empty cells.
std::vector<uint8_t> encode(int modfmt, uint16_t sample, uint16_t pitch, uint16_t effect) {
    PatternBuffer buffer(1, modfmt);
    MemoryOutput out;
    buffer.put_cell(out, sample, pitch, effect);
    for (int i = 1; i < kRowsPerPattern; ++i) buffer.put_cell(out, 0, 0, 0);
    const std::size_t cell_bytes = modfmt == kMod ? 4 : 3;
    return {out.bytes.begin(), out.bytes.begin() + static_cast<std::ptrdiff_t>(cell_bytes)};
}

TEST(PutCell, ModCellBytes) {
    struct Case {
        uint16_t sample, pitch, effect;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {0, 0, 0, {0x00, 0x00, 0x00, 0x00}},
        {17, 60, 0xC20, {0x11, 0xAC, 0x1C, 0x20}},   // period 428 = 0x1AC
        {31, 36, 0xF06, {0x16, 0xB0, 0xFF, 0x06}},   // period 1712 = 0x6B0
        {1, 95, 0xC00, {0x00, 0x39, 0x1C, 0x00}},    // period 57
        {0, 0, 0xFFF, {0x00, 0x00, 0x0F, 0xFF}},
        {2, 300, 0, {0x00, 0x39, 0x20, 0x00}},       // a pitch past the table plays as 95
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("sample " + std::to_string(c.sample) + " pitch " + std::to_string(c.pitch));
        EXPECT_EQ(encode(kMod, c.sample, c.pitch, c.effect), c.bytes);
    }
}

TEST(PutCell, PeriodTableEdges) {
    const std::pair<uint16_t, uint16_t> cases[] = {
        {0, 0},    {1, 1712},  {35, 1712}, {36, 1712}, {47, 907},  {48, 856},   {59, 453},
        {60, 428}, {71, 226},  {72, 214},  {83, 113},  {84, 107},  {95, 57},    {96, 57},
        {127, 57}, {128, 57},  {65535, 57},
    };
    for (const auto& [pitch, period] : cases) {
        SCOPED_TRACE(pitch);
        EXPECT_EQ(period_of(pitch), period);
    }
}

TEST(PutCell, MtmCellBytes) {
    struct Case {
        uint16_t sample, pitch, effect;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {0, 0, 0, {0x00, 0x00, 0x00}},
        {17, 60, 0xF06, {0x61, 0x1F, 0x06}},   // note 24
        {17, 36, 0, {0x01, 0x10, 0x00}},       // note 0: the same note field as no note
        {31, 95, 0xC40, {0xED, 0xFC, 0x40}},   // note 59, the highest of the extended range
        {5, 0, 0xC00, {0x00, 0x5C, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("sample " + std::to_string(c.sample) + " pitch " + std::to_string(c.pitch));
        EXPECT_EQ(encode(kMtm, c.sample, c.pitch, c.effect), c.bytes);
    }
}

// Cells arrive row by row; an MTM block holds them channel by channel, 192 bytes a track.
TEST(PutCell, MtmCellsGoToTheirTracks) {
    for (const int channels : {1, 4, 32}) {
        SCOPED_TRACE(channels);
        PatternBuffer buffer(channels, kMtm);
        MemoryOutput out;
        for (int row = 0; row < kRowsPerPattern; ++row)
            for (int channel = 0; channel < channels; ++channel)
                buffer.put_cell(out, static_cast<uint16_t>(channel % 16), static_cast<uint16_t>(36 + row), 0);
        ASSERT_EQ(out.bytes.size(), static_cast<std::size_t>(channels) * 192);
        for (int channel = 0; channel < channels; ++channel) {
            for (int row = 0; row < kRowsPerPattern; ++row) {
                const std::size_t at = static_cast<std::size_t>(channel) * 192 + static_cast<std::size_t>(row) * 3;
                ASSERT_EQ(out.bytes[at], row << 2) << "channel " << channel << " row " << row;
                ASSERT_EQ(out.bytes[at + 1], (channel % 16) << 4) << "channel " << channel << " row " << row;
            }
        }
    }
}

TEST(PutCell, ModCellsAreAppendedRowByRow) {
    PatternBuffer buffer(4, kMod);
    MemoryOutput out;
    for (int i = 0; i < 4 * kRowsPerPattern; ++i)
        buffer.put_cell(out, 0, 0, static_cast<uint16_t>(i & 0xFF));
    ASSERT_EQ(out.bytes.size(), 1024u);
    for (int i = 0; i < 4 * kRowsPerPattern; ++i) ASSERT_EQ(out.bytes[static_cast<std::size_t>(i) * 4 + 3], i & 0xFF);
}

TEST(PutCell, OneWritePerCompleteBlock) {
    struct Case {
        int modfmt, maxchan;
        std::size_t block;
    };
    const Case cases[] = {
        {kMod, 1, 256}, {kMod, 4, 1024}, {kMod, 32, 8192}, {kMtm, 1, 192}, {kMtm, 4, 768},
        {kMtm, 32, 6144},
        {kMod, 0, 256}, {kMod, 99, 8192},  // channel counts out of range are held to 1..32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.modfmt) + " channels " + std::to_string(c.maxchan));
        PatternBuffer buffer(c.maxchan, c.modfmt);
        EXPECT_EQ(static_cast<std::size_t>(buffer.block_size()), c.block);
        CountingOutput out;
        const std::size_t cells_per_block = c.block / (c.modfmt == kMod ? 4 : 3);
        for (std::size_t i = 0; i + 1 < cells_per_block; ++i) buffer.put_cell(out, 1, 60, 0);
        EXPECT_TRUE(out.writes.empty());
        buffer.put_cell(out, 1, 60, 0);
        EXPECT_EQ(out.writes, std::vector<std::size_t>{c.block});
        // The next block starts afresh and follows the first with nothing between.
        buffer.put_cell(out, 2, 0, 0);
        for (std::size_t i = 1; i < cells_per_block; ++i) buffer.put_cell(out, 0, 0, 0);
        EXPECT_EQ(out.writes, (std::vector<std::size_t>{c.block, c.block}));
        ASSERT_EQ(out.bytes.size(), 2 * c.block);
        EXPECT_EQ(out.bytes[c.block + (c.modfmt == kMod ? 2 : 1)], 0x20);  // sample 2 in the second block's first cell
    }
}

}  // namespace
}  // namespace kervo
