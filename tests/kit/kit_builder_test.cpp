// Whole kits from a tiny bank: the converter's own reader loads the written
// configuration, every program and drum key reaches a tuned sample, and the
// sample the converter picks for a note plays at that note's frequency within
// the module's pitch range.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "config/config_reader.h"
#include "kit/kit_builder.h"
#include "kit/kit_directory.h"
#include "driver/command_line.h"
#include "driver/kit_run.h"
#include "kit/kit_sample.h"
#include "kit_helpers.h"
#include "base/output_file.h"
#include "samples/sample_files.h"
#include "sf2_builder.h"
#include "support/pitch.h"
#include "support/test_support.h"
#include "timeline/module_traits.h"

namespace {

using namespace kervo;
using namespace kervo::kit;
using kervo::testing::CapturedConsole;
using kervo::testing::cents;
using kervo::testing::gen;
using kervo::testing::key_range;
using kervo::testing::Sf2Builder;
using kervo::testing::TempDir;

// The frequencies the bank's sounds really have (whole cycles in the loop).
constexpr double kLowPeriod = 3371.0 / 20.0;      // frames at 22050 Hz: C3 (key 48), within a cent
constexpr double kHighFrequency = 523.2511;      // C5 (key 72)
constexpr double kDrumFrequency = 440.0;
double low_frequency() { return 22050 / kLowPeriod; }

// Program 0 splits a looped low sample (key 48, 22050 Hz) and a one-shot high
// one (key 72, 44100 Hz) at key 60 over the whole keyboard; program 1 plays the
// same instrument; program 7 covers five keys. The drum kit plays a kick on 36,
// one snare sample untransposed on 38 and 40, and a tom that follows the keys
// on 41 and 43.
Sf2Builder tiny_gm_bank() {
    Sf2Builder b;
    const int low = b.sample("LowC", kervo::testing::sine_frames(2000 + 3371, kLowPeriod), 22050, 48, 0, 2000, 5371);
    const int high = b.sample("HighC", kervo::testing::sine_frames(44100, 44100 / kHighFrequency), 44100, 72);
    const int drum = b.sample("Drum", kervo::testing::sine_frames(11025, 22050 / kDrumFrequency), 22050, 60);
    const int split = b.instrument("Split",
                                   {{key_range(0, 59), gen(kSampleModes, 1)}, {key_range(60, 127)}}, {low, high});
    const int narrow = b.instrument("Narrow", {{key_range(60, 64)}}, {high});
    b.preset("Split", 0, 0, {{}}, {split});
    b.preset("Split too", 1, 0, {{}}, {split});
    b.preset("Narrow", 7, 0, {{}}, {narrow});
    const int kit = b.instrument("Kit",
                                 {{key_range(36, 36)},
                                  {key_range(38, 40), gen(kScaleTuning, 0)},
                                  {key_range(41, 43)}},
                                 {drum, drum, drum});
    b.preset("Standard", 0, 128, {{}}, {kit});
    return b;
}

// A kit written from the tiny bank and loaded by the converter's reader.
struct TinyKit {
    TempDir dir;
    std::string kit_dir;
    RunSettings settings;
    Configuration config;
    KitPlan plan;

    explicit TinyKit(KitFormat format = KitFormat::kMod) {
        const std::string bank = tiny_gm_bank().write(dir.file("tiny.sf2"));
        kit_dir = dir.file("kit");
        std::filesystem::create_directory(kit_dir);
        CapturedConsole captured;
        SampleFile file(bank);
        const SoundFont font = read_soundfont(file, bank, captured.console);
        plan = plan_kit(font, format, &file);
        ModuleChoice module;
        module.format = format;
        write_kit(file, font, plan, kit_dir, kit_dir + "/", "tiny.sf2", module, captured.console);
        read_config(kit_dir + "/kervo.cfg", settings, config, captured.console);
    }
    std::string cfg() const {
        std::ifstream in(kit_dir + "/kervo.cfg");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// The converter's nearest candidate for a note: least distance from its base
// note, the earlier one on a tie.
const Instrument* nearest(const ProgramList& list, int note) {
    const Instrument* chosen = list.front();
    for (const Instrument* candidate : list)
        if (std::abs(candidate->base_note - note) < std::abs(chosen->base_note - note)) chosen = candidate;
    return chosen;
}

// The frequency at which the converter plays `note` on `instrument`: its sample
// read as the converter reads it, one cycle measured near what is expected.
double played_frequency(const Instrument& instrument, int pitch, double expected, bool* repeats) {
    MemoryOutput data;
    copy_sample_data(data, instrument.path, false);
    const double rate = kReferenceRate * std::exp2((pitch - 60) / 12.0 + instrument.finetune / 96.0);
    // Where the sound is steady: inside the loop, or early in a one-shot.
    const bool looped = instrument.loop_length > 0;
    const std::size_t first = looped ? instrument.loop_start * 2u : 200;
    const std::size_t count = looped ? instrument.loop_length * 2u : 2000;
    // The period the data should have if the tuning is right, then measured.
    const double wanted_period = rate / expected;
    const auto [period, repeat] = kervo::testing::best_period(data.bytes, first, count, wanted_period, looped, 128.0);
    *repeats = repeat > 0.95;
    return rate / period;
}

TEST(KitBuilder, EveryProgramAndDrumKeyReachesATunedSample) {
    const TinyKit kit;
    for (int program = 0; program <= ProgramMap::kDefault; ++program) {
        SCOPED_TRACE(program);
        const ProgramList* list = kit.config.programs.list(program);
        if (list == nullptr) list = kit.config.programs.list(ProgramMap::kDefault);
        ASSERT_TRUE(list != nullptr && !list->empty());
        EXPECT_LE(list->size(), static_cast<std::size_t>(kMostCandidates));
        for (const Instrument* instrument : *list) {
            EXPECT_NE(instrument->base_note, -1);
            EXPECT_TRUE(std::filesystem::exists(instrument->path)) << instrument->path;
        }
    }
    // Program 1 has the same zones as 0: one shared list, by a ditto line. A
    // program the bank lacks plays the default list, program 0's.
    EXPECT_EQ(kit.config.programs.list(1), kit.config.programs.list(0));
    EXPECT_NE(kit.cfg().find("\n1 \"\n"), std::string::npos);
    EXPECT_EQ(kit.config.programs.entries[2], nullptr);
    EXPECT_EQ(*kit.config.programs.list(128), *kit.config.programs.list(0));
    EXPECT_EQ(kit.config.programs.list(7)->size(), 1u);

    // Drum keys: the one snare sample is one instrument for 38 to 40; the tom
    // follows the keys, so 41 and 43 are two.
    const auto& drums = kit.config.drums.keys;
    for (int key : {36, 38, 39, 40, 41, 42, 43}) {
        SCOPED_TRACE(key);
        ASSERT_NE(drums[static_cast<std::size_t>(key)], nullptr);
        const Instrument& drum = *drums[static_cast<std::size_t>(key)];
        const int pitch = drum.drum_pitch - drum.base_note + 60;
        EXPECT_GE(pitch, 48);
        EXPECT_LE(pitch, 83);
    }
    EXPECT_EQ(drums[37], nullptr);
    EXPECT_EQ(drums[38], drums[40]);
    EXPECT_NE(drums[41], drums[43]);
}

TEST(KitBuilder, ConvertersChoicePlaysEveryNoteInTune) {
    const TinyKit kit;
    struct Case {
        int program, note;
        const char* stem;  // the bank's sample the chosen file is made from
    };
    const Case cases[] = {{0, 21, "LowC"}, {0, 30, "LowC"},   {0, 48, "LowC"},  {0, 59, "LowC"},  {0, 75, "HighC"},
                          {0, 96, "HighC"}, {0, 108, "HighC"}, {7, 60, "HighC"}, {7, 64, "HighC"}, {7, 52, "HighC"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.program) + ": " + std::to_string(c.note));
        const Instrument* chosen = nearest(*kit.config.programs.list(c.program), c.note);
        EXPECT_EQ(chosen->name.rfind(c.stem, 0), 0u) << chosen->name;
        const int pitch = c.note - chosen->base_note + 60;
        EXPECT_GE(pitch, 48);
        EXPECT_LE(pitch, 83);
        const bool low = chosen->name.rfind("LowC", 0) == 0;
        const double expected =
            (low ? low_frequency() * std::exp2((c.note - 48) / 12.0) : kHighFrequency * std::exp2((c.note - 72) / 12.0));
        bool repeats = false;
        const double frequency = played_frequency(*chosen, pitch, expected, &repeats);
        EXPECT_TRUE(repeats);
        EXPECT_LT(std::fabs(cents(frequency, expected)), 2.0) << frequency << " Hz for " << expected;
    }
    // Every key of a piano's range is played within the module's range; the narrow
    // program's one sample plays 12 keys below the middle of its five to 23 above.
    for (int program : {0, 7}) {
        for (int note = 21; note <= 108; ++note) {
            if (program == 7 && (note < 62 - 12 || note > 62 + 23)) continue;
            const Instrument* chosen = nearest(*kit.config.programs.list(program), note);
            const int pitch = note - chosen->base_note + 60;
            EXPECT_TRUE(pitch >= 48 && pitch <= 83) << program << ": " << note << " at " << pitch;
        }
    }
}

// The written configuration turns on every conversion that follows the song
// more closely, each on its own line after a comment that says what it does.
TEST(KitBuilder, TheConfigurationFollowsTheSong) {
    const TinyKit kit;
    EXPECT_EQ(kit.settings.expression, 1);
    EXPECT_EQ(kit.settings.sustain, 1);
    EXPECT_EQ(kit.settings.delay, 1);
    EXPECT_EQ(kit.settings.smartchan, 1);
    EXPECT_EQ(kit.settings.pan, 1);
    EXPECT_EQ(kit.settings.bend, 1);
    EXPECT_EQ(kit.settings.reuse, 1);
    EXPECT_EQ(kit.settings.loop, 1);
    EXPECT_EQ(kit.settings.clock, 1);
    EXPECT_EQ(kit.settings.vibrato, 1);
    const std::string text = kit.cfg();
    for (const char* keyword : {"expression", "sustain", "delay", "smartchan", "reuse", "loop", "pan", "bend", "clock",
                                "vibrato"}) {
        SCOPED_TRACE(keyword);
        const auto at = text.find(std::string("\n") + keyword + "\n");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text[text.rfind('\n', at - 1) + 1], '#');  // the line before is a comment
    }
}

TEST(KitBuilder, DrumsSoundAsTheBanksKeys) {
    for (const KitFormat format : {KitFormat::kMod, KitFormat::kXm}) {
        SCOPED_TRACE(format == KitFormat::kXm ? "XM" : "MOD");
        const TinyKit kit(format);
        // Key 60 of the drum sample plays 440 Hz; 38 to 40 ignore the key, 41 and 43 follow it.
        const std::pair<int, double> cases[] = {{36, 440.0 * std::exp2(-24 / 12.0)}, {38, 440.0}, {40, 440.0},
                                                {41, 440.0 * std::exp2(-19 / 12.0)}, {43, 440.0 * std::exp2(-17 / 12.0)}};
        for (const auto& [key, expected] : cases) {
            SCOPED_TRACE(key);
            const Instrument& drum = *kit.config.drums.keys[static_cast<std::size_t>(key)];
            bool repeats = false;
            const double frequency = played_frequency(drum, drum.drum_pitch - drum.base_note + 60, expected, &repeats);
            EXPECT_TRUE(repeats);
            EXPECT_LT(std::fabs(cents(frequency, expected)), 2.0) << frequency << " Hz";
        }
    }
}

// The frames of a kit sample and whether they are 16-bit, as an XM stores them.
DeltaSample xm_frames(const Instrument& instrument) {
    MemoryOutput data;
    return copy_delta_sample(data, instrument.path, kXmMaxSampleFrames);
}

// An XM kit: 16-bit samples; each key of the split program plays its own
// zone's sample in tune over the eight octaves; a program of one zone and the
// drums keep the SoundFont's rate within a semitone.
TEST(KitBuilder, XmKitsPlayEachKeysOwnZoneInTuneAtTheBanksRate) {
    const TinyKit kit(KitFormat::kXm);
    EXPECT_EQ(kit.settings.modfmt, 3);
    const ProgramList& split = *kit.config.programs.list(0);
    ASSERT_EQ(split.size(), 2u);
    for (int note = kXmKeyLow; note < kXmKeyHigh; ++note) {
        SCOPED_TRACE(note);
        const Instrument* chosen = nearest(split, note);
        const bool low = note < 60;
        EXPECT_EQ(chosen->name.rfind(low ? "LowC" : "HighC", 0), 0u) << chosen->name;
        const int xm_note = note - 12 + 60 - chosen->base_note;  // above C-0
        EXPECT_TRUE(xm_note >= 0 && xm_note <= 116) << xm_note;  // where the players play it at its pitch
        if (note % 7 != 0) continue;  // a spread of keys is measured
        const double expected =
            low ? low_frequency() * std::exp2((note - 48) / 12.0) : kHighFrequency * std::exp2((note - 72) / 12.0);
        bool repeats = false;
        const double frequency = played_frequency(*chosen, note - chosen->base_note + 60, expected, &repeats);
        EXPECT_TRUE(repeats);
        EXPECT_LT(std::fabs(cents(frequency, expected)), 2.0) << frequency << " Hz for " << expected;
    }
    std::set<const Instrument*> all(split.begin(), split.end());
    for (int key : {36, 38, 41, 43}) all.insert(kit.config.drums.keys[static_cast<std::size_t>(key)]);
    const Instrument& narrow = *kit.config.programs.list(7)->front();
    all.insert(&narrow);
    for (const Instrument* instrument : all) {
        SCOPED_TRACE(instrument->name);
        EXPECT_TRUE(xm_frames(*instrument).sixteen_bit);
    }
    // HighC's 44100 frames at 44100 Hz: MOD's kit plays the narrow program's
    // five keys at a third of that rate.
    EXPECT_GT(xm_frames(narrow).frames, 44100u * 94 / 100);
    EXPECT_LE(xm_frames(narrow).frames, 44100u);
    // The drum's 11025 frames at 22050 Hz, at the highest whole pitch below.
    const Instrument& drum = *kit.config.drums.keys[36];
    EXPECT_GT(xm_frames(drum).frames, 11025u * 94 / 100);
    EXPECT_LE(xm_frames(drum).frames, 11025u);
    EXPECT_NE(kit.cfg().find("\nmodfmt 3\n"), std::string::npos);
}

// Every file under `dir` with its bytes.
std::map<std::string, std::vector<uint8_t>> contents_of(const std::filesystem::path& dir) {
    std::map<std::string, std::vector<uint8_t>> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        contents[entry.path().string()] = entry.is_regular_file() ? kervo::testing::read_file(entry.path().string())
                                                                  : std::vector<uint8_t>();
    }
    return contents;
}

// A zone's envelope as its line says it: milliseconds from timecents (the
// decay's key scaling taken at the sample's key), the sustain as the volume
// of its attenuation over FluidSynth's 96 dB span, the decay as the time the
// bank's fall takes to reach that volume, no vibrato where the LFO leaves
// the pitch alone.
TEST(KitBuilder, EnvelopeAndVibratoLinesFromAZonesGenerators) {
    PlayedZone::Shape shape;
    shape.attack_tc = -2400;      // 250 ms after the default delay's 1 ms
    shape.decay_tc = 7200;        // 64 s a full fall; at key 48, 12 keys below 60: 90.5 s
    shape.key_to_decay_tc = 50;
    shape.sustain_cb = 100;       // 9.6 dB down: volume 21 (-9.68 dB)
    shape.release_tc = 0;         // 1 s
    const VolumeEnvelope e = envelope_line(shape, 48);
    EXPECT_EQ(e.attack_ms, 251u);
    EXPECT_EQ(e.hold_ms, 1u);
    EXPECT_EQ(e.sustain, 21);
    EXPECT_NEAR(e.decay_ms, 90510.0 * 9.68 / 96.0, 2.0);
    EXPECT_EQ(e.release_ms, 1000u);
    // Fully attenuated: silence, reached in the whole fall's time.
    shape.sustain_cb = 1000;
    EXPECT_EQ(envelope_line(shape, 60).sustain, 0);
    EXPECT_EQ(envelope_line(shape, 60).decay_ms, 64000u);
    // Unattenuated: no decay at all.
    shape.sustain_cb = 0;
    EXPECT_EQ(envelope_line(shape, 60).sustain, 64);
    EXPECT_EQ(envelope_line(shape, 60).decay_ms, 0u);

    EXPECT_FALSE(vibrato_line(shape));
    shape.vibrato_cents = -25;          // a swing either way is a swing
    shape.vibrato_frequency_ac = -1200;  // 4.09 Hz
    shape.vibrato_delay_tc = -1200;     // 500 ms
    const auto v = vibrato_line(shape);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->depth_cents, 25u);
    EXPECT_EQ(v->rate_centihertz, 409u);
    EXPECT_EQ(v->delay_ms, 500u);
}

// A key that sounds several zones gets one line for them all, as the module
// plays one sample: the loud layer's course wins over the first one's, and
// layers whose lines agree keep that line whatever their loudness.
TEST(KitBuilder, LayeredEnvelopeFollowsTheLoudestLayers) {
    PlayedZone::Shape wave;  // a soft octave wave over a recorded organ, as in TimGM6mb
    wave.attack_tc = -5573;   // 40 ms
    wave.decay_tc = 427;      // to 1.3 dB down
    wave.sustain_cb = 13;
    wave.release_tc = -566;   // 721 ms
    PlayedZone::Shape organ;
    organ.release_tc = -735;  // 654 ms
    const VolumeEnvelope own = envelope_line(wave, 60);
    EXPECT_TRUE(same_line(layered_envelope({{wave, 1.0}}, 60, true), own));
    EXPECT_TRUE(same_line(layered_envelope({{wave, 1.0}, {wave, 30.0}}, 60, true), own));

    // The organ 11 dB louder: its instant attack, full sustain and release.
    const VolumeEnvelope both = layered_envelope({{wave, 1.0}, {organ, 12.6}}, 60, true);
    EXPECT_LE(both.attack_ms, 10u);
    EXPECT_GE(both.sustain, 62);
    EXPECT_NEAR(both.release_ms, 660.0, 15.0);
    // The other way round the wave's own line stands, nearly.
    const VolumeEnvelope quiet = layered_envelope({{wave, 12.6}, {organ, 1.0}}, 60, true);
    EXPECT_NEAR(quiet.attack_ms, own.attack_ms, 10.0);
    EXPECT_NEAR(quiet.release_ms, 715.0, 10.0);
    // A layer that sounds nothing changes nothing.
    EXPECT_TRUE(same_line(layered_envelope({{wave, 1.0}, {organ, 0.0}}, 60, true), own));

    // Two square waves 3 dB apart in their sustain (TimGM6mb's lead, 80): an
    // XM line's release is fitted as a key-off plays it, after the rest of
    // the decay, so a slow decay worth a decibel or two would ring short
    // notes on at full volume; the decay stays short.
    PlayedZone::Shape lead;
    lead.decay_tc = 5169;
    lead.sustain_cb = 2;
    lead.release_tc = -1652;
    PlayedZone::Shape other = lead;
    other.sustain_cb = 34;
    const VolumeEnvelope square = layered_envelope({{lead, 1.0}, {other, 1.0}}, 60, true);
    EXPECT_LE(square.attack_ms + square.hold_ms + square.decay_ms, 200u);
}

// The same through the planner from a bank: two instruments sound at every
// key, the first with a slower release and attenuated (FluidSynth sounds 0.4
// dB for 10 cB). 10 dB down, the first gives way: the kit writes the second's
// sample, with nearly its line; 4 dB down, the kit keeps the first's sample,
// with a release between the two, nearer the louder one's; alone, the first
// keeps its own line.
TEST(KitBuilder, LayeredPresetsWriteTheSoundAndLineOfWhatTheKeySounds) {
    const struct {
        int attenuation_cb;  // of the first layer; -1: no second layer
        const char* sample;
        double least_ms, most_ms;
    } cases[] = {{250, "Organ", 654, 675}, {100, "Wave", 660, 690}, {-1, "Wave", 721, 721}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attenuation_cb);
        TempDir dir;
        Sf2Builder b;
        const int wave = b.sample("Wave", kervo::testing::sine_frames(2000, 40), 22050, 60, 0, 200, 1800);
        const int organ = b.sample("Organ", kervo::testing::sine_frames(2000, 40), 22050, 60, 0, 200, 1800);
        const int soft = b.instrument("Soft", {{key_range(0, 127), gen(kSampleModes, 1),
                                               gen(kInitialAttenuation, std::max(c.attenuation_cb, 0)),
                                               gen(kReleaseVolEnv, -566)}},  // 721 ms
                                      {wave});
        const int loud = b.instrument("Loud", {{key_range(0, 127), gen(kSampleModes, 1), gen(kReleaseVolEnv, -735)}},
                                      {organ});  // 654 ms
        if (c.attenuation_cb >= 0)
            b.preset("Organ", 19, 0, {{}, {}}, {soft, loud});
        else
            b.preset("Organ", 19, 0, {{}}, {soft});
        const std::string bank = b.write(dir.file("layers.sf2"));
        CapturedConsole captured;
        SampleFile file(bank);
        const SoundFont font = read_soundfont(file, bank, captured.console);
        const KitPlan plan = plan_kit(font, KitFormat::kXm, &file);
        ASSERT_FALSE(plan.programs[19].empty());
        const PlannedSample& sample = plan.samples[plan.programs[19].front()];
        EXPECT_EQ(font.samples[sample.zone.sample].name, c.sample);
        EXPECT_GE(sample.envelope.release_ms, c.least_ms);
        EXPECT_LE(sample.envelope.release_ms, c.most_ms);
    }
}

// Two programs that play one recording with other envelopes (a preset's
// release added to its instrument's) get a file each in every format, each
// with its own line.
TEST(KitBuilder, ProgramsSharingARecordingKeepTheirOwnEnvelopes) {
    for (const KitFormat format : {KitFormat::kMod, KitFormat::kMtm, KitFormat::kXm}) {
        SCOPED_TRACE(static_cast<int>(format));
        TempDir dir;
        Sf2Builder b;
        const int strings = b.sample("Strings", kervo::testing::sine_frames(2000, 40), 22050, 60, 0, 200, 1800);
        const int instrument =
            b.instrument("Strings", {{key_range(0, 127), gen(kSampleModes, 1), gen(kReleaseVolEnv, 1200)}}, {strings});
        b.preset("Tremolo", 44, 0, {{}}, {instrument});
        b.preset("Strings", 48, 0, {{gen(kReleaseVolEnv, -1200)}}, {instrument});
        const std::string bank = b.write(dir.file("strings.sf2"));
        CapturedConsole captured;
        SampleFile file(bank);
        const KitPlan plan = plan_kit(read_soundfont(file, bank, captured.console), format, &file);
        ASSERT_FALSE(plan.programs[44].empty());
        ASSERT_FALSE(plan.programs[48].empty());
        for (std::size_t i : plan.programs[44]) EXPECT_EQ(plan.samples[i].envelope.release_ms, 2000u);
        for (std::size_t i : plan.programs[48]) EXPECT_EQ(plan.samples[i].envelope.release_ms, 1000u);
    }
}

TEST(KitRun, UsageErrorsAndProgress) {
    TempDir dir;
    const std::string bank = tiny_gm_bank().write(dir.file("tiny.sf2"));
    const std::string not_a_bank = dir.write("song.sf2", std::string("MThd and more"));
    const std::string blank_dir = dir.file("with blank");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {{}, 1, kKitUsageText, ""},
        {{bank}, 1, kKitUsageText, ""},
        {{"-x", bank, dir.file("a")}, 1, kKitUsageText, "kervo-kit: unknown option -x\n"},
        {{bank, dir.file("a"), "--verbose"}, 1, kKitUsageText, "kervo-kit: unknown option --verbose\n"},
        {{dir.file("missing.sf2"), dir.file("b")}, 1, "",
         "kervo-kit: cannot open the SoundFont " + dir.file("missing.sf2") + ": No such file or directory\n"},
        {{dir.path().string(), dir.file("b")}, 1, "",
         "kervo-kit: cannot open the SoundFont " + dir.path().string() + ": Is a directory\n"},
        {{"--channels=33", bank, dir.file("b")}, 1, "", "kervo-kit: --channels=33: a module has 1 to 32 channels\n"},
        {{"--channels", "x", bank, dir.file("b")}, 1, "", "kervo-kit: --channels=x: a module has 1 to 32 channels\n"},
        {{"--format=it", bank, dir.file("b")}, 1, "", "kervo-kit: --format=it: the format is mod, mtm or xm\n"},
        {{bank, dir.file("b"), "--format"}, 1, "", "kervo-kit: --format: a value must follow\n"},
        {{not_a_bank, dir.file("c")}, 1, "Reading '" + not_a_bank + "'..\n",
         "kervo-kit: " + not_a_bank + ": not a SoundFont 2 file\n"},
        {{bank, blank_dir}, 1, "",
         "kervo-kit: " + blank_dir + ": a kit directory whose path holds blanks cannot be named in kervo.cfg\n"},
        // The output path is checked before the bank is read: no "Reading" line.
        {{bank, bank}, 1, "", "kervo-kit: cannot create the kit directory " + bank + ": Not a directory\n"},
        {{bank, bank + "/sub/kit"}, 1, "",
         "kervo-kit: cannot create the kit directory " + bank + "/sub/kit: Not a directory\n"},
        {{not_a_bank, bank + "/kit"}, 1, "",
         "kervo-kit: cannot create the kit directory " + bank + "/kit: Not a directory\n"},
        {{bank, dir.file("kit")}, 0,
         "Reading '" + bank + "'..\nWriting 10 samples and kervo.cfg to '" + dir.file("kit") +
             "'..\nDone: 3 programs, 7 drum keys, 10 samples.\n",
         ""},
        {{"-q", bank, dir.file("kit") + "/"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"kervo-kit"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto before = contents_of(dir.path());
        std::ostringstream out, err;
        Console console{out, err, "whatever"};
        EXPECT_EQ(kit_run(args, console), c.code);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
        if (c.code != 0) {
            EXPECT_EQ(contents_of(dir.path()), before) << "a failed run changes no file";
        }
    }
    // The spath line names the kit's directory with its separator, first.
    std::ifstream cfg(dir.file("kit") + "/kervo.cfg");
    std::string line;
    while (std::getline(cfg, line) && (line.empty() || line[0] == '#')) {
    }
    EXPECT_EQ(line, "spath " + dir.file("kit") + "/");
    // The installed program behaves the same.
    EXPECT_EQ(kervo::testing::run_quietly(KERVO_KIT_BINARY, ""), 1);
    EXPECT_EQ(kervo::testing::run_quietly(KERVO_KIT_BINARY, "-q " + bank + " " + dir.file("kit2")), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("kit2") + "/kervo.cfg"));
}

// The help and the version are printed whatever else the line holds, even a
// word that would be an error, and nothing is read or made.
TEST(KitRun, HelpAndVersionDoNothingElse) {
    TempDir dir;
    const std::string bank = tiny_gm_bank().write(dir.file("tiny.sf2"));
    const std::string help = std::string(kKitUsageText) + kKitHelpOptions;
    const std::string version = std::string("kervo-kit ") + kVersionNumber + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--help"}, help},
        {{"-h", bank, dir.file("kit")}, help},
        {{"--format=it", "--version"}, version},
        {{"-x", bank, dir.file("kit"), "--version", "--help"}, version},
        {{"-q", "--help", "--version"}, help},
    };
    const auto before = contents_of(dir.path());
    for (const Case& c : cases) {
        std::vector<std::string> args{"kervo-kit"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        std::ostringstream out, err;
        Console console{out, err, "whatever"};
        EXPECT_EQ(kit_run(args, console), 0);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(contents_of(dir.path()), before);
    }
}

// A bank whose one program plays a sample of its own name, so that a build
// after the tiny bank's leaves that kit's samples unnamed.
Sf2Builder other_gm_bank() {
    Sf2Builder b;
    const int tone = b.sample("Other", kervo::testing::sine_frames(8000, 50.0), 22050, 60);
    const int only = b.instrument("Only", {{key_range(0, 127)}}, {tone});
    b.preset("Only", 0, 0, {{}}, {only});
    return b;
}

struct KitRunResult {
    int code = 0;
    std::string out, err;
};

KitRunResult run_kit(const std::vector<std::string>& args) {
    std::vector<std::string> all{"kervo-kit"};
    all.insert(all.end(), args.begin(), args.end());
    CapturedConsole captured;
    KitRunResult result;
    result.code = kit_run(all, captured.console);
    result.out = captured.out.str();
    result.err = captured.err.str();
    return result;
}

// Every file of a directory with its bytes.
std::map<std::string, std::vector<uint8_t>> files_in(const std::string& directory) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        files[entry.path().filename().string()] = kervo::testing::read_file(entry.path().string());
    return files;
}

std::set<std::string> names_of(const std::map<std::string, std::vector<uint8_t>>& files) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : files) names.insert(name);
    return names;
}

// Building again into a kit directory replaces what kervo-kit wrote there and
// removes what the new kit no longer names, but never touches a file of the
// user's: one that kervo-kit did not write, or that changed since.
TEST(KitRun, RebuildsReplaceOnlyWhatKervoKitWrote) {
    TempDir dir;
    const std::string tiny = tiny_gm_bank().write(dir.file("tiny.sf2"));
    const std::string other = other_gm_bank().write(dir.file("other.sf2"));
    const std::string kit = dir.file("kit");
    ASSERT_EQ(run_kit({"-q", tiny, kit}).code, 0);
    const auto tiny_kit = files_in(kit);
    ASSERT_EQ(tiny_kit.size(), 12u);  // 10 samples, kervo.cfg, the list
    ASSERT_EQ(tiny_kit.count(kListName), 1u);

    // The user's own sample, and one of kervo-kit's that the user changed.
    const std::string mine = "mine.wav";
    dir.write("kit/" + mine, std::string("the user's own sound"));
    std::string changed;
    for (const auto& [name, bytes] : tiny_kit)
        if (name.ends_with(".wav") && changed.empty()) changed = name;
    auto changed_bytes = tiny_kit.at(changed);
    changed_bytes.push_back(0);
    dir.write("kit/" + changed, changed_bytes);

    // A build from the other bank: its files, the user's two, nothing else.
    const KitRunResult rebuilt = run_kit({other, kit});
    ASSERT_EQ(rebuilt.code, 0) << rebuilt.err;
    EXPECT_EQ(rebuilt.err, "");
    EXPECT_TRUE(rebuilt.out.ends_with("; removed 9 samples of the earlier kit.\n")) << rebuilt.out;
    auto other_kit = files_in(kit);
    const std::string own_sound = "the user's own sound";
    EXPECT_EQ(other_kit.at(mine), std::vector<uint8_t>(own_sound.begin(), own_sound.end()));
    EXPECT_EQ(other_kit.at(changed), changed_bytes);
    other_kit.erase(mine);
    other_kit.erase(changed);
    CapturedConsole captured;
    std::set<std::string> expected{"kervo.cfg", kListName};
    for (const PlannedSample& sample : plan_kit(kervo::testing::read_bank(other, captured.console)).samples)
        expected.insert(sample.name);
    EXPECT_EQ(names_of(other_kit), expected);

    // An edited configuration is never replaced: the run writes nothing at all.
    std::ofstream(kit + "/kervo.cfg", std::ios::app) << "maxchan 8\n";
    const auto edited = files_in(kit);
    const std::string refusal = "kervo-kit: cannot replace " + kit + "/kervo.cfg: it is not the kervo.cfg that "
                                "kervo-kit wrote there (edited since, or from elsewhere); move it away, or build "
                                "the kit in another directory\n";
    const KitRunResult refused = run_kit({tiny, kit});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, refusal);
    EXPECT_EQ(files_in(kit), edited);

    // Without the list nothing tells whose the configuration is: refused too.
    std::filesystem::remove(kit + "/" + kListName);
    EXPECT_EQ(run_kit({"-q", tiny, kit}).err, refusal);
    // Moved away, the kit builds again, and the user's files stay.
    std::filesystem::rename(kit + "/kervo.cfg", kit + "/mine.cfg");
    EXPECT_EQ(run_kit({"-q", tiny, kit}).code, 0);
    EXPECT_EQ(files_in(kit).count("mine.cfg"), 1u);
    EXPECT_EQ(files_in(kit).count(mine), 1u);
}

// The configuration asks for the module the options chose, 24 MOD channels by
// default (32 for XM), and says how to change it.
TEST(KitRun, ChannelsAndFormatGoIntoTheConfiguration) {
    TempDir dir;
    const std::string bank = tiny_gm_bank().write(dir.file("tiny.sf2"));
    struct Case {
        std::vector<std::string> options;
        int16_t maxchan, modfmt;
        const char* says = "kervo-kit again with --channels=N and --format=mod or mtm";
    };
    const char* const xm_says = "kervo-kit again with --format=mod or mtm, and\n# --channels=N";
    const Case cases[] = {{{}, 24, 1},
                          {{"--channels=8"}, 8, 1},
                          {{"--format=mtm"}, 24, 2},
                          {{"--channels", "32", "--format", "mtm"}, 32, 2},
                          {{"--format=mod", "--channels=1"}, 1, 1},
                          {{"--format=xm"}, 32, 3, xm_says},
                          {{"--channels=24", "--format", "xm"}, 24, 3, xm_says},
                          // The format's name in any letter case, as module extensions come.
                          {{"--format=XM"}, 32, 3, xm_says},
                          {{"--format", "Mtm"}, 24, 2},
                          {{"--format=MOD"}, 24, 1}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const std::string kit = dir.file("kit" + std::to_string(n++));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-q", bank, kit});
        ASSERT_EQ(run_kit(args).code, 0);
        CapturedConsole captured;
        RunSettings settings;
        Configuration config;
        read_config(kit + "/kervo.cfg", settings, config, captured.console);
        EXPECT_EQ(settings.maxchan, c.maxchan);
        EXPECT_EQ(settings.modfmt, c.modfmt);
        const auto bytes = kervo::testing::read_file(kit + "/kervo.cfg");
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find(c.says), std::string::npos);
    }
}

// The list is a file anyone may edit: a name in it that leads out of the kit
// directory, or to a file that is not kervo-kit's own, is never removed, even
// when its checksum is right.
TEST(KitRun, AListedNameRemovesNothingOutsideTheKit) {
    TempDir dir;
    const std::string tiny = tiny_gm_bank().write(dir.file("tiny.sf2"));
    const std::string other = other_gm_bank().write(dir.file("other.sf2"));
    const std::string kit = dir.file("kit");
    ASSERT_EQ(run_kit({"-q", tiny, kit}).code, 0);

    const std::string victim_text = "a file of the user's beside the kit";
    const std::vector<uint8_t> victim(victim_text.begin(), victim_text.end());
    dir.write("victim", victim);
    dir.write("kit/.hidden", victim);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(checksum_of(victim.data(), victim.size())));
    // Windows takes the backslash and the drive for separators too.
    std::vector<std::string> names = {"../victim", "..\\victim", dir.file("victim"), ".hidden"};
    std::error_code no_links;
    std::filesystem::create_symlink(dir.file("victim"), kit + "/link.wav", no_links);
    if (!no_links) names.push_back("link.wav");
    {
        std::ofstream list(kit + "/" + kListName, std::ios::app);
        for (const std::string& name : names) list << hex << ' ' << name << '\n';
    }

    const KitRunResult rebuilt = run_kit({"-q", other, kit});
    ASSERT_EQ(rebuilt.code, 0) << rebuilt.err;
    EXPECT_EQ(rebuilt.err, "");
    EXPECT_EQ(kervo::testing::read_file(dir.file("victim")), victim);
    EXPECT_EQ(kervo::testing::read_file(kit + "/.hidden"), victim);
    if (!no_links) {
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(kit + "/link.wav")));
    }
    // The earlier kit's own samples went as before.
    CapturedConsole captured;
    for (const PlannedSample& sample : plan_kit(kervo::testing::read_bank(tiny, captured.console)).samples)
        EXPECT_FALSE(std::filesystem::exists(kit + "/" + sample.name)) << sample.name;
}


// A file that cannot be written is named with the reason.
TEST(KitRun, WriteErrorsNameTheFile) {
    TempDir dir;
    const std::string bank = tiny_gm_bank().write(dir.file("tiny.sf2"));
    CapturedConsole captured;
    const SoundFont font = kervo::testing::read_bank(bank, captured.console);
    const std::string first = plan_kit(font).samples.front().name;
    // A directory stands where the first sample goes.
    std::filesystem::create_directories(dir.file("kit") + "/" + first);
    const KitRunResult result = run_kit({"-q", bank, dir.file("kit")});
    EXPECT_EQ(result.code, 1);
    // Windows gives the same reason as other systems (its C runtime alone would say "Permission denied").
    EXPECT_EQ(result.err, "kervo-kit: cannot write " + dir.file("kit") + "/" + first + ": Is a directory\n");
}

// XM has no 131070-frame cut: a long sound stays whole, and only a loop that
// starts or lasts past what a sample line counts (65535 words) is resampled
// down to fit it.
TEST(KitBuilder, XmKitsKeepLongSoundsWhole) {
    Sf2Builder b;
    // Root 72, so that the one sample's base note may lie low enough for the
    // SoundFont's rate (a root of 60 would need a base note below 40, where
    // key 107 would play above the notes that players play at their pitch).
    const int once = b.sample("Once", kervo::testing::sine_frames(300000, 100.0), 44100, 72);
    const int late = b.sample("Late", kervo::testing::sine_frames(300000, 100.0), 44100, 60, 0, 250000, 290000);
    b.preset("Once", 0, 0, {{}}, {b.instrument("Once", {{}}, {once})});
    b.preset("Late", 1, 0, {{}}, {b.instrument("Late", {{gen(kSampleModes, 1)}}, {late})});
    TempDir dir;
    const std::string bank = b.write(dir.file("long.sf2"));
    ASSERT_EQ(run_kit({"-q", "--format=xm", bank, dir.file("kit")}).code, 0);
    CapturedConsole captured;
    RunSettings settings;
    Configuration config;
    read_config(dir.file("kit") + "/kervo.cfg", settings, config, captured.console);
    ASSERT_EQ(captured.err.str(), "");
    const Instrument& whole = *config.programs.list(0)->front();
    EXPECT_GT(xm_frames(whole).frames, 280000u);
    const Instrument& looped = *config.programs.list(1)->front();
    EXPECT_GT(looped.loop_length, 0);
    EXPECT_LE(uint32_t{looped.loop_start} * 2 + uint32_t{looped.loop_length} * 2, xm_frames(looped).frames);
    // Down to fit: the loop start, 250000 frames at the bank's rate, within 131070.
    EXPECT_GT(looped.loop_start, 60000);
}

}  // namespace
