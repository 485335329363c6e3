// The cell bytes and pattern layouts of both formats, from patterns built by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/mod_format.h"
#include "module/mtm_format.h"

namespace kervo {
namespace {

// Remembers the size of every write, to show that patterns go out whole.
class CountingOutput : public MemoryOutput {
public:
    std::vector<std::size_t> writes;
    using MemoryOutput::write;
    void write(const uint8_t* data, std::size_t size) override {
        writes.push_back(size);
        MemoryOutput::write(data, size);
    }
};

template <typename Writer>
std::vector<uint8_t> stored(const Pattern& pattern) {
    MemoryOutput out;
    Writer writer(out);
    writer.put_pattern(pattern);
    return out.bytes;
}

// The bytes of one cell, alone in the first row of a one-channel pattern.
template <typename Writer>
std::vector<uint8_t> cell_bytes(const ChannelCell& cell, std::size_t size) {
    Pattern pattern;
    pattern.channels = 1;
    pattern.rows[0][0] = cell;
    const auto bytes = stored<Writer>(pattern);
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

struct CellCase {
    ChannelCell cell;
    std::vector<uint8_t> bytes;
};

std::string trace(const ChannelCell& c) {
    return "sample " + std::to_string(c.sample_number) + " pitch " + std::to_string(c.pitch) + " effect " +
           std::to_string(c.effect);
}

TEST(ModCells, Bytes) {
    const CellCase cases[] = {
        {{0, 0, 0}, {0x00, 0x00, 0x00, 0x00}},
        {{17, 60, 0xC20}, {0x11, 0xAC, 0x1C, 0x20}},  // period 428 = 0x1AC
        {{31, 36, 0xF06}, {0x16, 0xB0, 0xFF, 0x06}},  // period 1712 = 0x6B0
        {{1, 95, 0xC00}, {0x00, 0x39, 0x1C, 0x00}},   // period 57
        {{0, 0, 0xFFF}, {0x00, 0x00, 0x0F, 0xFF}},
        {{2, 300, 0}, {0x00, 0x39, 0x20, 0x00}},      // a pitch past the table plays as 95
        {{0, 0, 0xF123}, {0x00, 0x00, 0x01, 0x23}},   // a stray top nibble stays out of the sample
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(trace(c.cell));
        EXPECT_EQ(cell_bytes<ModPatternWriter>(c.cell, 4), c.bytes);
    }
}

// The period of each pitch, as the cell's 12-bit period field holds it.
TEST(ModCells, PeriodTableEdges) {
    const std::pair<uint16_t, uint16_t> cases[] = {
        {0, 0},    {1, 1712},  {35, 1712}, {36, 1712}, {47, 907},  {48, 856},   {59, 453},
        {60, 428}, {71, 226},  {72, 214},  {83, 113},  {84, 107},  {95, 57},    {96, 57},
        {127, 57}, {128, 57},  {65535, 57},
    };
    for (const auto& [pitch, period] : cases) {
        SCOPED_TRACE(pitch);
        const auto bytes = cell_bytes<ModPatternWriter>({0, pitch, 0}, 4);
        EXPECT_EQ(((bytes[0] & 0x0F) << 8) | bytes[1], period);
    }
}

TEST(MtmCells, Bytes) {
    const CellCase cases[] = {
        {{0, 0, 0}, {0x00, 0x00, 0x00}},
        {{17, 60, 0xF06}, {0x61, 0x1F, 0x06}},  // note 24
        {{17, 36, 0}, {0x01, 0x10, 0x00}},      // note 0: the same note field as no note
        {{31, 95, 0xC40}, {0xED, 0xFC, 0x40}},  // note 59, the highest of the extended range
        {{5, 0, 0xC00}, {0x00, 0x5C, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(trace(c.cell));
        EXPECT_EQ(cell_bytes<MtmTrackWriter>(c.cell, 3), c.bytes);
    }
}

// A pattern whose every cell tells its row and channel: the effect parameter
// is the row, the sample number channel % 15 + 1, all in the low nibble.
Pattern numbered_pattern(int channels) {
    Pattern pattern;
    pattern.channels = channels;
    for (int row = 0; row < kRowsPerPattern; ++row)
        for (int channel = 0; channel < channels; ++channel)
            pattern.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(channel)] = {
                static_cast<uint16_t>(channel % 15 + 1), 0, static_cast<uint16_t>(row)};
    return pattern;
}

// MOD: row by row, channel 1 first. MTM: a 192-byte track per channel, row by row.
TEST(PatternLayout, ModRowsAndMtmTracks) {
    for (const int channels : {1, 4, 32}) {
        SCOPED_TRACE(channels);
        const Pattern pattern = numbered_pattern(channels);
        const auto mod = stored<ModPatternWriter>(pattern);
        const auto mtm = stored<MtmTrackWriter>(pattern);
        ASSERT_EQ(mod.size(), static_cast<std::size_t>(channels) * 256);
        ASSERT_EQ(mtm.size(), static_cast<std::size_t>(channels) * 192);
        for (int channel = 0; channel < channels; ++channel) {
            for (int row = 0; row < kRowsPerPattern; ++row) {
                SCOPED_TRACE("channel " + std::to_string(channel) + " row " + std::to_string(row));
                const auto c = static_cast<std::size_t>(channel);
                const auto r = static_cast<std::size_t>(row);
                const int sample_low = (channel % 15 + 1) << 4;
                const std::size_t mod_cell = (r * static_cast<std::size_t>(channels) + c) * 4;
                ASSERT_EQ(mod[mod_cell + 2], sample_low);
                ASSERT_EQ(mod[mod_cell + 3], row);
                const std::size_t mtm_cell = c * 192 + r * 3;
                ASSERT_EQ(mtm[mtm_cell + 1], sample_low);
                ASSERT_EQ(mtm[mtm_cell + 2], row);
            }
        }
    }
}

TEST(PatternLayout, EachPatternIsOneWriteAfterTheLast) {
    struct Case {
        const char* format;
        int channels;
        std::size_t size;
    };
    const Case cases[] = {{"MOD", 1, 256}, {"MOD", 32, 8192}, {"MTM", 1, 192}, {"MTM", 32, 6144}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.channels));
        CountingOutput out;
        Pattern first = numbered_pattern(c.channels);
        Pattern second;
        second.channels = c.channels;
        second.rows[0][0] = {2, 0, 0};
        if (c.format == std::string("MOD")) {
            ModPatternWriter writer(out);
            writer.put_pattern(first);
            writer.put_pattern(second);
        } else {
            MtmTrackWriter writer(out);
            writer.put_pattern(first);
            writer.put_pattern(second);
        }
        EXPECT_EQ(out.writes, (std::vector<std::size_t>{c.size, c.size}));
        ASSERT_EQ(out.bytes.size(), 2 * c.size);
        // Sample 2 in the second pattern's first cell, right after the first pattern.
        EXPECT_EQ(out.bytes[c.size + (c.format == std::string("MOD") ? 2 : 1)], 0x20);
    }
}

}  // namespace
}  // namespace kervo
