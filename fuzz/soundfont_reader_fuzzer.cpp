// SoundFont banks of any content: read, planned into a kit, and every planned
// sample made. What a kit sample holds must fit a module sample whatever the
// bank says, and its loop must lie inside its data.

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
            const KitPlan plan = plan_kit(font);
            for (const auto& list : plan.programs)
                for (std::size_t index : list) fuzz::check(index < plan.samples.size(), "candidate past the samples");
            for (const PlannedSample& planned : plan.samples) {
                fuzz::check(planned.zone.sample < font.samples.size(), "zone names no sample");
                fuzz::check(planned.zone.end <= font.sample_data_frames, "zone past the sample data");
                const KitSample sample = make_kit_sample(file, font, planned.zone, planned.source_rate,
                                                         planned.target_rate, planned.reference_key);
                fuzz::check(sample.data.size() <= kMaxSampleBytes, "sample longer than 65535 words");
                fuzz::check(sample.data.size() % 2 == 0, "odd sample length");
                fuzz::check(sample.rate >= 1 && sample.rate <= 65535, "declared rate outside 16 bits");
                fuzz::check(2u * (uint32_t{sample.loop_start_words} + sample.loop_length_words) <= sample.data.size(),
                            "loop past the data");
            }
        } catch (const Fatal& fatal) {
            fuzz::check(fatal.line.rfind("kervo-kit: ", 0) == 0, "fatal line without the program's name");
        }
    }
    fuzz::check(fuzz::lowest_free_descriptor() == free_before, "the bank was left open");
    return 0;
}
