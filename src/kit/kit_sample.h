#pragma once
// One kit sample: a zone's sound resampled to the rate at which the converter
// will play it, as 8-bit mono data that fit a module sample, with the rate and
// note that tune it.

#include <cstdint>
#include <vector>

#include "kit/soundfont.h"
#include "kit/zones.h"

namespace kervo::kit {

struct KitSample {
    std::vector<uint8_t> data;  // unsigned 8-bit frames (silence 128), even count, at most 131070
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
// for a module is cut after its loop end, or faded out when it plays once, and
// resampled further down when even its loop does not fit.
KitSample make_kit_sample(SampleFile& file, const SoundFont& font, const PlayedZone& zone, double source_rate,
                          double target_rate, int16_t reference_key);

}  // namespace kervo::kit
