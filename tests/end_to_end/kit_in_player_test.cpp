// The bundled kit through the converter's own phases and a real player: every
// melodic sample, chosen for a note near its base note, renders at that note's
// frequency. This catches a wrong note on a "sample" line, a wrong tuning
// (base note or finetune) and a wrong loop in one go.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "players.h"
#include "support/pitch.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
constexpr int32_t kRenderRate = 44100;  // what OpenmptModule::render gives

// Runs from the kit's directory, where its configuration finds the samples.
class KitDirectory {
public:
    KitDirectory() : previous_(fs::current_path()) {
        fs::current_path(fs::path(KERVO_SOURCE_DIR) / "examples" / "kit");
    }
    ~KitDirectory() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// The frequency whose period best repeats the audio near `expected` Hz, searched
// within a quarter of a semitone either side, and how well it repeats (0..1).
std::pair<double, double> measure(const std::vector<int16_t>& audio, double expected) {
    const std::size_t first = kRenderRate / 4, count = kRenderRate / 2;
    const double period = kRenderRate / expected;
    // An odd number of periods near 400 frames: an octave error is then half a
    // period out and fails the repeat test.
    const double periods = std::max(1.0, 2.0 * std::round((400.0 / period - 1.0) / 2.0) + 1.0);
    const double lag = period * periods;
    const double window = std::min(0.03, 0.4 / periods);
    const auto [best_lag, best] = kervo::testing::best_lag(audio, first, count, lag, window, 0.05);
    return {expected * lag / best_lag, best};
}

TEST(KitInPlayer, EveryMelodicSampleRendersInTune) {
    if (!kervo::testing::kHaveOpenmpt) GTEST_SKIP() << "libopenmpt is missing: install libopenmpt-dev";
    const KitDirectory in_kit;
    kervo::testing::CapturedConsole captured;
    kervo::RunSettings settings;
    kervo::Configuration config;
    kervo::read_config("kervo.cfg", settings, config, captured.console);

    // Each melodic sample once, with a program whose list holds it; timpani (a
    // drum sample), percussive programs and sound effects have no pitch to check.
    std::map<std::string, std::pair<int, int>> probes;  // name -> program, note
    for (int program = 0; program < 112; ++program)
        for (const kervo::Instrument* instrument : *config.programs.list(program))
            if (program != 47 && !probes.count(instrument->name))
                probes[instrument->name] = {program, instrument->base_note + 6};
    ASSERT_GT(probes.size(), 30u);

    for (const auto& [name, probe] : probes) {
        SCOPED_TRACE(name + " on program " + std::to_string(probe.first) + ", note " + std::to_string(probe.second));
        std::string chosen;
        const std::vector<int16_t> audio = kervo::testing::render_note("kervo.cfg", probe.first, probe.second, &chosen);
        EXPECT_EQ(chosen, name);
        ASSERT_EQ(audio.size(), static_cast<std::size_t>(kRenderRate));
        const double expected = 440.0 * std::pow(2.0, (probe.second - 69) / 12.0);
        const auto [frequency, repeat] = measure(audio, expected);
        EXPECT_GT(repeat, 0.8);
        // The finetune leaves at most an eighth of a semitone, the period table a
        // little more at high pitches.
        EXPECT_LT(std::fabs(kervo::testing::cents(frequency, expected)), 20.0) << frequency << " Hz";
    }
}

}  // namespace
