// A kit from a real General MIDI SoundFont (Debian's timgm6mb-soundfont, which
// scripts/ensure-packages.sh installs; skipped when absent): the converter loads
// it with every program and drum key on a tuned sample that fits a module, the
// bundled demo converts with it and loads in libopenmpt with the samples the
// converter chose, and sustained notes render at their frequency; its XM kit
// follows the bank's zones within the notes an XM plays, and its notes render
// at their frequency too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "arrange/sample_slots.h"
#include "config/config_reader.h"
#include "end_to_end/players.h"
#include "driver/kit_run.h"
#include "kit/kit_builder.h"
#include "kit/soundfont.h"
#include "kit/zones.h"
#include "kit_helpers.h"
#include "midi/midi_file.h"
#include "module/module_writer.h"
#include "base/output_file.h"
#include "samples/sample_files.h"
#include "support/pitch.h"
#include "support/test_support.h"

namespace {

using namespace kervo;
namespace fs = std::filesystem;
using kervo::testing::CapturedConsole;
using kervo::testing::TempDir;

const char* const kBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class RealSoundFont : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(kBank)) return;
        dir_ = std::make_unique<TempDir>();
        CapturedConsole captured;
        code_ = kervo::kit::kit_run({"kervo-kit", "-q", kBank, dir_->file("kit")}, captured.console);
        if (code_ == 0)
            code_ = kervo::kit::kit_run({"kervo-kit", "-q", "--format=xm", kBank, dir_->file("xm")}, captured.console);
        errors_ = captured.err.str();
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        if (!dir_) GTEST_SKIP() << kBank << " is missing (Debian package timgm6mb-soundfont)";
        ASSERT_EQ(code_, 0) << errors_;
    }
    static std::string cfg() { return dir_->file("kit") + "/kervo.cfg"; }
    static std::string xm_cfg() { return dir_->file("xm") + "/kervo.cfg"; }

    static inline std::unique_ptr<TempDir> dir_;
    static inline int code_ = -1;
    static inline std::string errors_;
};

TEST_F(RealSoundFont, EveryProgramAndDrumKeyPlaysATunedSampleThatFitsAModule) {
    CapturedConsole captured;
    RunSettings settings;
    Configuration config;
    read_config(cfg(), settings, config, captured.console);
    EXPECT_EQ(captured.err.str(), "");
    const kervo::kit::SoundFont font = kervo::testing::read_bank(kBank, captured.console);
    kervo::kit::ZoneResolver zones(font);

    const auto check = [](const Instrument& instrument) {
        SCOPED_TRACE(instrument.name);
        EXPECT_NE(instrument.base_note, -1);
        MemoryOutput data;
        const uint32_t length = copy_sample_data(data, instrument.path, true);
        EXPECT_GT(length, 0u) << instrument.path;
        EXPECT_LE(uint32_t{instrument.loop_start} * 2 + uint32_t{instrument.loop_length} * 2, length);
    };
    for (int program = 0; program < 128; ++program) {
        SCOPED_TRACE(program);
        const ProgramList* list = config.programs.list(program);
        ASSERT_NE(list, nullptr);  // the bank has every General MIDI program
        EXPECT_LE(list->size(), 4u);
        for (const Instrument* instrument : *list) check(*instrument);
        // Every key a song is likely to play, where the bank plays it, is
        // nearest to a candidate that plays it within the module's pitch range.
        const kervo::kit::Preset* preset = kervo::kit::find_preset(font, 0, static_cast<uint16_t>(program));
        ASSERT_NE(preset, nullptr);
        for (int note = 24; note <= 108; ++note) {
            if (!zones.zone_for_key(*preset, note, -1)) continue;
            const Instrument* chosen = list->front();
            for (const Instrument* candidate : *list)
                if (std::abs(candidate->base_note - note) < std::abs(chosen->base_note - note)) chosen = candidate;
            const int pitch = note - chosen->base_note + 60;
            if (pitch >= 48 && pitch <= 83) continue;
            // Only a sound resampled down to fit a module sample may leave keys
            // that its base note no longer reaches.
            MemoryOutput data;
            EXPECT_GT(copy_sample_data(data, chosen->path, true), 130000u)
                << "note " << note << " at pitch " << pitch << " on " << chosen->name;
        }
    }
    for (int key = 35; key <= 81; ++key) {
        SCOPED_TRACE(key);
        const Instrument* drum = config.drums.keys[static_cast<std::size_t>(key)];
        ASSERT_NE(drum, nullptr);
        check(*drum);
        const int pitch = drum->drum_pitch - drum->base_note + 60;
        EXPECT_GE(pitch, 48);
        EXPECT_LE(pitch, 83);
    }
}

// An XM kit: 16-bit samples, programs with more candidates where the bank has
// more zones, each key's candidate the one that the bank plays there or
// beside it, and every key an XM names within the notes an XM plays
// (up to 116 above C-0: from 117 on libopenmpt and xmp play every note at one
// pitch) on the sample its keymap gives it, drums too.
TEST_F(RealSoundFont, XmKitFollowsTheBanksZonesWithinTheNotesAnXmPlays) {
    CapturedConsole captured;
    RunSettings settings;
    Configuration config;
    read_config(xm_cfg(), settings, config, captured.console);
    EXPECT_EQ(captured.err.str(), "");
    EXPECT_EQ(settings.modfmt, 3);
    EXPECT_EQ(settings.maxchan, kervo::kit::ModuleChoice::kDefaultXmChannels);
    const kervo::kit::SoundFont font = kervo::testing::read_bank(kBank, captured.console);
    kervo::kit::ZoneResolver zones(font);

    // The note an XM plays for a key on a sample: key + relative note above C-0.
    const auto xm_note = [](int key, const Instrument& sample) { return key - 12 + 60 - sample.base_note; };
    const auto check = [](const Instrument& instrument) {
        SCOPED_TRACE(instrument.name);
        MemoryOutput data;
        const DeltaSample copied = copy_delta_sample(data, instrument.path, kXmMaxSampleFrames);
        EXPECT_TRUE(copied.sixteen_bit);
        EXPECT_GT(copied.frames, 0u);
        EXPECT_LE(uint32_t{instrument.loop_start} * 2 + uint32_t{instrument.loop_length} * 2, copied.frames);
    };
    std::size_t most_candidates = 0;
    for (int program = 0; program < 128; ++program) {
        SCOPED_TRACE(program);
        const ProgramList* list = config.programs.list(program);
        ASSERT_NE(list, nullptr);
        EXPECT_LE(list->size(), 16u);
        most_candidates = std::max(most_candidates, list->size());
        for (const Instrument* instrument : *list) check(*instrument);
        const kervo::kit::Preset* preset = kervo::kit::find_preset(font, 0, static_cast<uint16_t>(program));
        ASSERT_NE(preset, nullptr);
        for (int key = kXmKeyLow; key < kXmKeyHigh; ++key) {
            const Instrument* chosen = list->front();
            for (const Instrument* candidate : *list)
                if (std::abs(candidate->base_note - key) < std::abs(chosen->base_note - key)) chosen = candidate;
            EXPECT_GE(xm_note(key, *chosen), 0) << "key " << key << " on " << chosen->name;
            EXPECT_LE(xm_note(key, *chosen), 116) << "key " << key << " on " << chosen->name;
        }
    }
    // Banks give some programs a zone every few keys, which MOD's four candidates cannot follow.
    EXPECT_GT(most_candidates, 8u);
    // Nearly every key the bank covers plays one of the bank's own zones for
    // it (its first, or a layer that outweighs the first): only a key beside
    // the end of a zone's run may go to the sample of the next.
    SampleFile bank_file(kBank);
    const kervo::kit::KitPlan plan = kervo::kit::plan_kit(font, kervo::kit::KitFormat::kXm, &bank_file);
    int keys = 0, own = 0;
    for (int program = 0; program < 128; ++program) {
        const ProgramList& list = *config.programs.list(program);
        const kervo::kit::Preset& preset = *kervo::kit::find_preset(font, 0, static_cast<uint16_t>(program));
        ASSERT_EQ(list.size(), plan.programs[static_cast<std::size_t>(program)].size());
        for (int key = kXmKeyLow; key < kXmKeyHigh; ++key) {
            const auto layers = zones.layers_for_key(preset, key, kervo::kit::kChosenVelocity);
            if (layers.empty()) continue;
            std::size_t chosen = 0;
            for (std::size_t i = 0; i < list.size(); ++i)
                if (std::abs(list[i]->base_note - key) < std::abs(list[chosen]->base_note - key)) chosen = i;
            const auto& played = plan.samples[plan.programs[static_cast<std::size_t>(program)][chosen]].zone;
            ++keys;
            own += std::any_of(layers.begin(), layers.end(), [&](const kervo::kit::PlayedZone& zone) {
                return played.sample == zone.sample && played.root_key == zone.root_key;
            }) ? 1 : 0;
        }
    }
    EXPECT_GT(own * 20, keys * 19) << own << " of " << keys;
    for (int key = 35; key <= 81; ++key) {
        SCOPED_TRACE(key);
        const Instrument* drum = config.drums.keys[static_cast<std::size_t>(key)];
        ASSERT_NE(drum, nullptr);
        check(*drum);
        EXPECT_GE(xm_note(drum->drum_pitch, *drum), 0);
        EXPECT_LE(xm_note(drum->drum_pitch, *drum), 116);
    }
}

#ifdef KERVO_HAVE_OPENMPT
TEST_F(RealSoundFont, DemoConvertsAndLoadsInLibopenmptWithTheChosenSamples) {
    const std::string demo = (fs::path(KERVO_SOURCE_DIR) / "examples" / "demo.mid").string();
    const auto result = kervo::testing::run_in(dir_->path(), {"kervo", "-q", "-s", "-c" + cfg(), demo, "demo.mod"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "") << "every sample the demo uses is there";
    // The kit's channels keep every note of the demo (4 would drop 200 of 496).
    EXPECT_NE(result.out.find(" Number of dropped notes: 0\n"), std::string::npos) << result.out;

    // The samples the converter's own phases choose for the demo.
    CapturedConsole captured;
    RunSettings settings;
    Configuration config;
    read_config(cfg(), settings, config, captured.console);
    Timeline timeline;
    ASSERT_TRUE(read_midi_file(demo, settings, captured.console, timeline));
    SlotTable slots;
    analyze_timeline(timeline, config, settings, module_traits(settings), slots, captured.console);
    ASSERT_GT(slots.used_slots, 8);

    kervo::testing::OpenmptModule module(kervo::testing::read_file(dir_->file("demo.mod")));
    ASSERT_TRUE(module.loaded());
    ASSERT_EQ(module.samples(), 31);
    for (int slot = 0; slot < slots.used_slots; ++slot) {
        SCOPED_TRACE(slot);
        const auto& name = slots.slots[static_cast<std::size_t>(slot)].name;
        EXPECT_EQ(module.sample_name(slot), std::string(name.data(), strnlen(name.data(), name.size())));
    }
    // Melody, chords, bass and drums: it plays.
    const std::vector<int16_t> audio = module.render(10.0);
    double energy = 0;
    for (int16_t v : audio) energy += static_cast<double>(v) * v;
    EXPECT_GT(std::sqrt(energy / static_cast<double>(audio.size())), 500.0);
    // kervo-kit's default module, which both players load.
    EXPECT_EQ(module.channels(), kervo::kit::ModuleChoice::kDefaultChannels);
    const auto xmp = kervo::testing::ask_xmp(dir_->file("demo.mod"));
    if (xmp.ran) {
        EXPECT_TRUE(xmp.loaded) << xmp.output;
    }
}

TEST_F(RealSoundFont, SustainedNotesRenderAtTheirFrequency) {
    struct Case {
        int program, note;
    };
    // Strings, choir, brass, reeds, flute and a square lead, around A 440 (no
    // organs: their sub-octave stops make the true period an octave longer).
    const Case cases[] = {{48, 69}, {52, 69}, {56, 69}, {68, 69}, {71, 57}, {73, 81},
                          {80, 69}, {40, 76}, {48, 45}, {42, 50}};
    for (const auto& [kit, c] : [&] {
             std::vector<std::pair<std::string, Case>> all;
             for (const std::string& kit : {cfg(), xm_cfg()})
                 for (const Case& one : cases) all.emplace_back(kit, one);
             return all;
         }()) {
        SCOPED_TRACE(kit + ": program " + std::to_string(c.program) + ", note " + std::to_string(c.note));
        const std::vector<int16_t> audio = kervo::testing::render_note(kit, c.program, c.note);
        ASSERT_EQ(audio.size(), 44100u);
        const double expected = 440.0 * std::exp2((c.note - 69) / 12.0);
        const auto [period, repeat] =
            kervo::testing::best_period(audio, 44100 / 4, 44100 / 2, 44100 / expected, false);
        EXPECT_GT(repeat, 0.8);
        // Half a period on it does not repeat: the note is not an octave too high.
        EXPECT_LT(kervo::testing::correlation(audio, 44100 / 4, 44100 / 2, period / 2), 0.8);
        // The period table leaves a few cents; a wrong note, finetune or loop is
        // far more.
        EXPECT_LT(std::fabs(kervo::testing::cents(44100 / period, expected)), 15.0) << 44100 / period << " Hz";
    }
}
#endif

}  // namespace
