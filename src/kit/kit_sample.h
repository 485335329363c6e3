#pragma once
// One kit sample: a zone's sound resampled to the rate at which the converter
// will play it, as mono data of the depth and within the lengths that the
// kit's module format holds, with the rate and note that tune it.

#include <cstdint>
#include <vector>

#include "kit/soundfont.h"
#include "kit/zones.h"

namespace kervo::kit {

// What the kit's module format holds of a sample. A `sample` line's loop
// start and length count words of two frames up to 65535 whatever the
// format, so a loop starts and lasts at most 131070 frames everywhere.
struct SampleShape {
    bool sixteen_bit = false;       // 16-bit frames instead of 8-bit
    std::size_t frames = 131070;    // the longest sample, even
    std::size_t loop_frames = 131070;  // the latest loop start and the longest loop, even
};

// A Protracker or MultiTracker sample: 8-bit and 131070 frames in all.
constexpr SampleShape kModuleSampleShape{};

struct KitSample {
    // The WAVE file's data: unsigned 8-bit frames (silence 128), or signed
    // 16-bit little-endian ones; an even count of frames, within the shape.
    std::vector<uint8_t> data;
    bool sixteen_bit = false;
    uint32_t rate = 0;          // the rate the WAVE file declares, Hz, at most 65535
    // The "sample" line's note: the key the data sound at their rate, less the
    // whole octaves by which the declared rate is below the data's.
    int16_t note = 60;
    uint16_t loop_start_words = 0;
    uint16_t loop_length_words = 0;  // 0: plays once
};

// The sound of `zone` resampled so that it sounds `reference_key` when played
// at `target_rate`, where `source_rate` is the rate at which the SoundFont's
// data sound that key. A loop keeps whole words (its length in frames is even,
// so its pitch stays exact through a slightly adjusted rate); a sound too long
// for `shape` is cut after its loop end, or faded out when it plays once, and
// resampled further down when even its loop does not fit.
KitSample make_kit_sample(SampleFile& file, const SoundFont& font, const PlayedZone& zone, double source_rate,
                          double target_rate, int16_t reference_key, const SampleShape& shape = kModuleSampleShape);

}  // namespace kervo::kit
