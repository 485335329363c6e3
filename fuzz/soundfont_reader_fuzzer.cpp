// SoundFont banks of any content: read, planned into a MOD kit and an XM kit,
// and every planned sample made. What a kit sample holds must fit the shape of
// its format whatever the bank says, and its loop must lie inside its data.

#include <cstdint>
#include <sstream>

#include "base/console.h"
#include "fuzz_support.h"
#include "kit/kit_builder.h"
#include "kit/kit_sample.h"
#include "kit/soundfont.h"
#include "samples/sample_files.h"

using namespace kervo;
using namespace kervo::kit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int free_before = fuzz::lowest_free_descriptor();
    const std::string path = fuzz::write_scratch_file("bank.sf2", data, size);
    std::ostringstream out, err;
    Console console{out, err, "kervo-kit"};
    {
        SampleFile file(path);
        try {
            const SoundFont font = read_soundfont(file, path, console);
            for (const KitFormat format : {KitFormat::kMod, KitFormat::kXm}) {
                const KitPlan plan = plan_kit(font, format);
                for (const auto& list : plan.programs) {
                    fuzz::check(list.size() <= static_cast<std::size_t>(format == KitFormat::kXm ? kMostXmCandidates
                                                                                                : kMostCandidates),
                                "more candidates than an instrument holds");
                    for (std::size_t index : list) fuzz::check(index < plan.samples.size(), "candidate past the samples");
                }
                SampleShape shape = sample_shape(format);
                // An XM sample may reach 2^24 frames; a quarter of a million keeps
                // each input quick and runs the same code.
                if (shape.sixteen_bit) shape.frames = std::size_t{1} << 18;
                for (const PlannedSample& planned : plan.samples) {
                    fuzz::check(planned.zone.sample < font.samples.size(), "zone names no sample");
                    fuzz::check(planned.zone.end <= font.sample_data_frames, "zone past the sample data");
                    const KitSample sample = make_kit_sample(file, font, planned.zone, planned.source_rate,
                                                             planned.target_rate, planned.reference_key, shape);
                    const std::size_t frames = sample.data.size() / (shape.sixteen_bit ? 2 : 1);
                    fuzz::check(sample.sixteen_bit == shape.sixteen_bit, "sample of the wrong depth");
                    fuzz::check(frames <= shape.frames, "sample longer than its format holds");
                    fuzz::check(frames % 2 == 0, "odd sample length");
                    fuzz::check(sample.rate >= 1 && sample.rate <= 65535, "declared rate outside 16 bits");
                    fuzz::check(2u * uint32_t{sample.loop_start_words} <= shape.loop_frames &&
                                    2u * uint32_t{sample.loop_length_words} <= shape.loop_frames,
                                "loop past what a sample line counts");
                    fuzz::check(2u * (uint32_t{sample.loop_start_words} + sample.loop_length_words) <= frames,
                                "loop past the data");
                }
            }
        } catch (const Fatal& fatal) {
            fuzz::check(fatal.line.rfind("kervo-kit: ", 0) == 0, "fatal line without the program's name");
        }
    }
    fuzz::check(fuzz::lowest_free_descriptor() == free_before, "the bank was left open");
    return 0;
}
