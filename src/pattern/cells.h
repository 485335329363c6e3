#pragma once
// What the pattern generator makes: patterns of 64 rows with one cell per
// channel in each row, handed one by one to a sink that stores them in its
// module format's own layout.

#include <array>
#include <cstdint>

#include "timeline/module_traits.h"

namespace kervo {

constexpr int kMaxChannels = 32;
constexpr int kRowsPerPattern = 64;
// MOD and MTM alike have an order list of 128 entries: no song plays more patterns.
constexpr int kMaxPatterns = 128;
// Every format's patterns are the generator's: 64 rows, up to 32 channels.
static_assert(mod_traits(false).rows_per_pattern == kRowsPerPattern && xm_traits().rows_per_pattern == kRowsPerPattern);
static_assert(mod_traits(false).patterns == kMaxPatterns && mtm_traits(false).patterns == kMaxPatterns);
static_assert(xm_traits().channels == kMaxChannels && mod_traits(false).channels == kMaxChannels);

// Effect words: the command in bits 11..8, its parameter in bits 7..0, the
// way both formats store them.
constexpr uint16_t kSetVolume = 0xC00;      // plus the volume 0..64
constexpr uint16_t kNoteCut = 0xC00;        // set volume 0, in a cell without a sample
constexpr uint16_t kSetSpeedOrBpm = 0xF00;  // plus a speed 1..32 or a BPM 32..255

// One channel's cell of one row. The formats cut each value to the width of
// its field; nothing is indexed by them unchecked.
struct ChannelCell {
    uint16_t sample_number = 0;  // 0, or the module sample 1..31 (slot number + 1)
    uint16_t pitch = 0;          // 0, or a module pitch (timeline.h)
    uint16_t effect = 0;         // 0, or an effect word
    // 0, or the volume column's byte where the format has one (XM): 0x10 plus
    // a volume 0..64.
    uint8_t volume = 0;
    // Where the format has one (XM): the cell releases its channel's note, so
    // that the note's volume envelope runs on past its sustain into its
    // release. A note placed in the cell after it plays instead.
    bool key_off = false;

    friend bool operator==(const ChannelCell&, const ChannelCell&) = default;
};

using PatternRow = std::array<ChannelCell, kMaxChannels>;

struct Pattern {
    int channels = 1;  // 1..kMaxChannels: the cells of every row that are in use
    std::array<PatternRow, kRowsPerPattern> rows{};
};

// Takes each finished pattern, in song order.
class PatternSink {
public:
    virtual void put_pattern(const Pattern& pattern) = 0;
    // After the last pattern, where the format's header gives each channel's
    // pan at the start (MTM), the pans the generator chose: a step 0..15
    // (left to right) for each channel, -1 for the format's own layout.
    virtual void put_start_pans(const std::array<int16_t, kMaxChannels>& steps) { (void)steps; }

protected:
    ~PatternSink() = default;
};

}  // namespace kervo
