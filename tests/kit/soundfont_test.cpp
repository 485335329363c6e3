// The SoundFont reader and zone resolution: records and generator zones as the
// bank holds them, the zone a preset plays for a key, and files that lie.

#include <gtest/gtest.h>

#include <algorithm>

#include "kit/soundfont.h"
#include "kit/zones.h"
#include "kit_helpers.h"
#include "sf2_builder.h"
#include "support/test_support.h"

namespace {

using namespace kervo;
using namespace kervo::kit;
using kervo::testing::CapturedConsole;
using kervo::testing::gen;
using kervo::testing::key_range;
using kervo::testing::Sf2Builder;
using kervo::testing::TempDir;
using kervo::testing::vel_range;

// A bank with two samples, one instrument that splits them at key 60 (with a
// global zone setting a loop mode and a fine tune) and a preset layering it by
// velocity with a second, transposed instrument.
Sf2Builder two_zone_bank() {
    Sf2Builder b;
    const int low = b.sample("Low", kervo::testing::sine_frames(1000, 50), 22050, 48, -5, 100, 900);
    const int high = b.sample("High", kervo::testing::sine_frames(600, 25), 44100, 72, 3);
    const int split = b.instrument("Split",
                                   {{gen(kSampleModes, 1), gen(kFineTune, 7)},
                                    {key_range(0, 59)},
                                    {key_range(60, 127), gen(kOverridingRootKey, 74), gen(kSampleModes, 0)}},
                                   {low, high});
    const int soft = b.instrument("Soft", {{gen(kCoarseTune, static_cast<uint16_t>(-12))}}, {high});
    b.preset("Lead", 5, 0, {{vel_range(0, 63), gen(kFineTune, static_cast<uint16_t>(-2))}, {vel_range(64, 127)}},
             {soft, split});
    b.preset("Kit", 0, 128, {{}}, {split});
    return b;
}

TEST(SoundFontReader, ReadsRecordsZonesAndSampleData) {
    TempDir dir;
    const std::string path = two_zone_bank().write(dir.file("bank.sf2"));
    CapturedConsole captured;
    const SoundFont font = kervo::testing::read_bank(path, captured.console);

    EXPECT_EQ(font.name, "Test bank");
    ASSERT_EQ(font.presets.size(), 2u);
    EXPECT_EQ(font.presets[0].name, "Lead");
    EXPECT_EQ(font.presets[0].program, 5);
    EXPECT_EQ(font.presets[1].bank, 128);
    EXPECT_EQ(find_preset(font, 128, 0), &font.presets[1]);
    EXPECT_EQ(find_preset(font, 0, 0), nullptr);
    ASSERT_EQ(font.presets[0].zones.size(), 2u);
    EXPECT_FALSE(font.presets[0].global);

    ASSERT_EQ(font.instruments.size(), 2u);
    const ZoneSet& split = font.instruments[0];
    ASSERT_TRUE(split.global);
    EXPECT_EQ(split.global->get(kFineTune), 7);
    ASSERT_EQ(split.zones.size(), 2u);
    EXPECT_EQ(split.zones[1].get(kOverridingRootKey), 74);
    EXPECT_EQ(split.zones[1].get(kSampleId), 1);

    ASSERT_EQ(font.samples.size(), 2u);
    const SampleHeader& low = font.samples[0];
    EXPECT_EQ(low.name, "Low");
    EXPECT_EQ(low.start, 0u);
    EXPECT_EQ(low.end, 1000u);
    EXPECT_EQ(low.start_loop, 100u);
    EXPECT_EQ(low.end_loop, 900u);
    EXPECT_EQ(low.sample_rate, 22050u);
    EXPECT_EQ(low.original_pitch, 48);
    EXPECT_EQ(low.pitch_correction, -5);
    EXPECT_TRUE(low.usable);
    EXPECT_EQ(font.samples[1].start, 1046u);  // 46 frames of silence follow each sample

    SampleFile file(path);
    const std::vector<int16_t> frames = read_sample_frames(file, font, 1046, 3);
    const std::vector<int16_t> expected(kervo::testing::sine_frames(3, 25));
    EXPECT_EQ(frames, expected);
    // Beyond the sample data: silence, not a read past the chunk.
    EXPECT_EQ(read_sample_frames(file, font, font.sample_data_frames - 1, 3), (std::vector<int16_t>{0, 0, 0}));
}

TEST(ZoneForKey, ResolvesRangesRootsTuningAndLoops) {
    TempDir dir;
    CapturedConsole captured;
    const SoundFont font = kervo::testing::read_bank(two_zone_bank().write(dir.file("bank.sf2")), captured.console);
    const Preset& lead = font.presets[0];
    // One resolver for every case, as kervo-kit uses it: what it works out for
    // one velocity must not leak into another.
    ZoneResolver zones(font);
    struct Case {
        int key, velocity;
        uint32_t sample;
        int root, tune_cents;
        bool looped;
    };
    const Case cases[] = {
        // Loud: the split instrument. The global fine tune (7) applies to both
        // zones, the sample's pitch correction adds.
        {40, 100, 0, 48, 7 - 5, true},
        {59, 127, 0, 48, 7 - 5, true},
        // The zone's own sample mode (0) overrides the global loop, and its
        // overriding root key the sample's pitch.
        {60, 100, 1, 74, 7 + 3, false},
        // Soft: the transposed instrument, with the preset zone's fine tune added.
        {40, 20, 1, 72, -1200 - 2 + 3, false},
        // Any velocity: the first zone that covers the key.
        {40, -1, 1, 72, -1200 - 2 + 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " at " + std::to_string(c.velocity));
        const auto zone = zones.zone_for_key(lead, c.key, c.velocity);
        ASSERT_TRUE(zone);
        EXPECT_EQ(zone->sample, c.sample);
        EXPECT_EQ(zone->root_key, c.root);
        EXPECT_EQ(zone->tune_cents, c.tune_cents);
        EXPECT_EQ(zone->looped, c.looped);
        if (c.looped) {
            EXPECT_EQ(zone->start_loop, 100u);
            EXPECT_EQ(zone->end_loop, 900u);
        }
    }
    // The rate at which the low sample sounds its root, 2 cents up.
    const auto low = zones.zone_for_key(lead, 40, 100);
    EXPECT_NEAR(low->rate_for_key(font, 48), 22050 * std::exp2(2 / 1200.0), 1e-6);
    EXPECT_NEAR(low->rate_for_key(font, 60), 2 * 22050 * std::exp2(2 / 1200.0), 1e-6);
}

// The volume envelope and vibrato generators: an instrument zone's value
// replaces its global zone's (else the SoundFont default), a preset zone's
// replaces the preset's global one (else 0), and the two levels add.
TEST(ZoneForKey, CombinesTheEnvelopeAndVibratoOfBothLevels) {
    Sf2Builder b;
    const int s = b.sample("S", kervo::testing::sine_frames(1000, 50), 22050, 60, 0, 100, 900);
    const auto amount = [](int value) { return static_cast<uint16_t>(value); };
    const int instrument = b.instrument(
        "I",
        {{gen(kReleaseVolEnv, 1200), gen(kSustainVolEnv, 300), gen(kVibLfoToPitch, 10)},
         {gen(kSustainVolEnv, 100), gen(kAttackVolEnv, amount(-2400)), gen(kDecayVolEnv, 6000),
          gen(kKeynumToVolEnvDecay, 50), gen(kVibLfoToPitch, 30)}},
        {s});
    b.preset("P", 0, 0,
             {{gen(kDecayVolEnv, 1200), gen(kReleaseVolEnv, 600)},
              {gen(kReleaseVolEnv, amount(-1200)), gen(kFreqVibLfo, 1200), gen(kDelayVibLfo, amount(-1200))}},
             {instrument});
    TempDir dir;
    CapturedConsole captured;
    const SoundFont font = kervo::testing::read_bank(b.write(dir.file("bank.sf2")), captured.console);
    const auto zone = ZoneResolver(font).zone_for_key(font.presets[0], 60, 100);
    ASSERT_TRUE(zone);
    const PlayedZone::Shape& shape = zone->shape;
    EXPECT_EQ(shape.delay_tc, -12000);        // the default, nobody sets it
    EXPECT_EQ(shape.attack_tc, -2400);        // the instrument zone's
    EXPECT_EQ(shape.hold_tc, -12000);
    EXPECT_EQ(shape.decay_tc, 6000 + 1200);   // the preset's global decay added
    EXPECT_EQ(shape.sustain_cb, 100);         // the zone's over its global zone's
    EXPECT_EQ(shape.release_tc, 1200 - 1200); // the preset zone's over its global one
    EXPECT_EQ(shape.key_to_decay_tc, 50);
    EXPECT_EQ(shape.vibrato_cents, 30);
    EXPECT_EQ(shape.vibrato_frequency_ac, 1200);
    EXPECT_EQ(shape.vibrato_delay_tc, -12000 - 1200);
}

// Every zone a key sounds at once, in the bank's order (preset zone, then
// its instrument's), the first being zone_for_key's; velocity ranges and
// unusable samples leave zones out. A hostile bank whose key sounds every
// pairing of 200 preset zones with 200 instrument zones gives the first
// kMostLayers, not 40000.
TEST(ZoneForKey, LayersAreEveryZoneThatSoundsUpToTheMost) {
    Sf2Builder b;
    const int left = b.sample("Left", kervo::testing::sine_frames(1000, 50), 22050, 60);
    const int right = b.sample("Right", kervo::testing::sine_frames(1000, 50), 22050, 60);
    const int low = b.sample("Low", kervo::testing::sine_frames(1000, 50), 22050, 48);
    const int rom = b.sample("Rom", kervo::testing::sine_frames(1000, 50), 22050, 60);
    b.header(rom).type = 0x8001;
    const int pair = b.instrument("Pair",
                                  {{key_range(0, 127)},
                                   {key_range(0, 127), vel_range(0, 50)},
                                   {key_range(0, 127)},
                                   {key_range(0, 127)},
                                   {key_range(0, 59)}},
                                  {left, left, rom, right, low});
    const int high = b.instrument("High", {{key_range(48, 72)}}, {right});
    b.preset("Layers", 0, 0, {{}, {key_range(60, 127)}}, {pair, high});
    const int crowd =
        b.instrument("Crowd", std::vector<std::vector<kervo::testing::Gen>>(200, {key_range(0, 127)}),
                     std::vector<int>(200, low));
    b.preset("Crowd", 1, 0, std::vector<std::vector<kervo::testing::Gen>>(200, std::vector<kervo::testing::Gen>{}),
             std::vector<int>(200, crowd));
    TempDir dir;
    CapturedConsole captured;
    const SoundFont font = kervo::testing::read_bank(b.write(dir.file("bank.sf2")), captured.console);
    ZoneResolver zones(font);
    const struct {
        int key, velocity;
        std::vector<int> samples;
    } cases[] = {
        {40, 100, {left, right, low}},
        {60, 100, {left, right, right}},
        {60, 30, {left, left, right, right}},
        {100, 100, {left, right}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " at " + std::to_string(c.velocity));
        const std::vector<PlayedZone> layers = zones.layers_for_key(font.presets[0], c.key, c.velocity);
        std::vector<int> samples;
        for (const PlayedZone& layer : layers) samples.push_back(static_cast<int>(layer.sample));
        EXPECT_EQ(samples, c.samples);
        ASSERT_FALSE(layers.empty());
        EXPECT_EQ(layers.front().sample, zones.zone_for_key(font.presets[0], c.key, c.velocity)->sample);
    }
    const std::vector<PlayedZone> crowded = zones.layers_for_key(font.presets[1], 60, 100);
    EXPECT_EQ(crowded.size(), kMostLayers);
    for (const PlayedZone& layer : crowded) EXPECT_EQ(static_cast<int>(layer.sample), low);
}

TEST(ZoneForKey, AppliesAddressOffsetsAndRefusesBrokenLoops) {
    Sf2Builder b;
    const int s = b.sample("S", kervo::testing::sine_frames(40000, 40), 22050, 60, 0, 1000, 3000);
    struct Case {
        const char* what;
        std::vector<kervo::testing::Gen> gens;
        uint32_t start, end, start_loop, end_loop;
        bool looped;
    };
    const std::vector<Case> cases = {
        {"plain", {gen(kSampleModes, 1)}, 0, 40000, 1000, 3000, true},
        {"fine offsets",
         {gen(kSampleModes, 3), gen(kStartAddrsOffset, 10), gen(kEndloopAddrsOffset, static_cast<uint16_t>(-40)),
          gen(kStartloopAddrsOffset, 4)},
         10, 40000, 1004, 2960, true},
        {"coarse offset", {gen(kSampleModes, 1), gen(kEndAddrsCoarseOffset, static_cast<uint16_t>(-1))}, 0,
         40000 - 32768, 1000, 3000, true},
        {"loop beyond the end", {gen(kSampleModes, 1), gen(kEndloopAddrsCoarseOffset, 2)}, 0, 40000, 0, 0, false},
        {"start past the end keeps the header's bounds", {gen(kStartAddrsCoarseOffset, 5)}, 0, 40000, 0, 0, false},
        {"loop mode 2 does not loop", {gen(kSampleModes, 2)}, 0, 40000, 0, 0, false},
    };
    std::vector<std::vector<kervo::testing::Gen>> zones;
    std::vector<int> samples;
    for (const Case& c : cases) zones.push_back(c.gens), samples.push_back(s);
    // One preset per case, each with an instrument of the one zone.
    for (std::size_t i = 0; i < cases.size(); ++i)
        b.preset("P", static_cast<uint16_t>(i), 0, {{}},
                 {b.instrument("I", {zones[i]}, {s})});
    TempDir dir;
    CapturedConsole captured;
    const SoundFont font = kervo::testing::read_bank(b.write(dir.file("bank.sf2")), captured.console);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const auto zone = ZoneResolver(font).zone_for_key(*find_preset(font, 0, static_cast<uint16_t>(i)), 60, 100);
        ASSERT_TRUE(zone);
        EXPECT_EQ(zone->start, c.start);
        EXPECT_EQ(zone->end, c.end);
        EXPECT_EQ(zone->looped, c.looped);
        if (c.looped) {
            EXPECT_EQ(zone->start_loop, c.start_loop);
            EXPECT_EQ(zone->end_loop, c.end_loop);
        }
    }
}

// Every prefix of a good file and a set of lying tables: each is either refused
// with a "kervo-kit: " line or read into tables whose every reference the zone
// resolution can follow.
void expect_refused_or_safe(const std::vector<uint8_t>& bytes, const TempDir& dir) {
    const std::string path = dir.write("hostile.sf2", bytes);
    CapturedConsole captured;
    captured.console.program_name = "kervo-kit";
    try {
        const SoundFont font = kervo::testing::read_bank(path, captured.console);
        ZoneResolver zones(font);
        for (const Preset& preset : font.presets)
            for (int key = 0; key < 128; key += 7)
                if (auto zone = zones.zone_for_key(preset, key, 100)) {
                    EXPECT_LT(zone->sample, font.samples.size());
                    EXPECT_LT(zone->start, zone->end);
                    EXPECT_LE(zone->end, font.sample_data_frames);
                }
    } catch (const Fatal& fatal) {
        EXPECT_EQ(fatal.line.rfind("kervo-kit: " + path + ": ", 0), 0u) << fatal.line;
    }
}

TEST(SoundFontReader, SurvivesEveryTruncation) {
    TempDir dir;
    const std::vector<uint8_t> good = two_zone_bank().bytes();
    for (std::size_t length = 0; length < good.size(); length += (length < 64 || length + 1200 > good.size()) ? 1 : 97) {
        SCOPED_TRACE(length);
        expect_refused_or_safe(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length)), dir);
    }
}

TEST(SoundFontReader, IgnoresReferencesOutsideItsTables) {
    TempDir dir;
    const auto bank_with = [](const char* id, std::vector<uint8_t> bytes) {
        return two_zone_bank().replace(id, std::move(bytes)).bytes();
    };
    // Zones that name instrument 9 and sample 9 (neither exists), bags whose
    // generator indices run backwards or past the table, odd record sizes.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"pgen", {41, 0, 9, 0, 0, 0, 0, 0}},
        {"igen", {53, 0, 9, 0, 43, 0, 0, 127, 53, 0, 0, 0, 0, 0, 0, 0}},
        {"pbag", {0, 0, 0, 0, 200, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0}},
        {"ibag", {5, 0, 0, 0, 1, 0, 0, 0}},
        {"ibag", {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}},
        {"shdr", std::vector<uint8_t>(45, 0xFF)},
        {"inst", std::vector<uint8_t>(23, 0xFF)},
        {"phdr", std::vector<uint8_t>(38 * 3, 0xFF)},
        {"phdr", {}},
    };
    for (const auto& [id, bytes] : cases) {
        SCOPED_TRACE(id);
        expect_refused_or_safe(bank_with(id, bytes), dir);
    }

    // A sample header that points past the sample data is not used.
    Sf2Builder b = two_zone_bank();
    b.header(1).end = 0x7FFFFFFF;
    CapturedConsole captured;
    const SoundFont font = kervo::testing::read_bank(dir.write("far.sf2", b.bytes()), captured.console);
    EXPECT_FALSE(font.samples[1].usable);
    const auto zone = ZoneResolver(font).zone_for_key(font.presets[0], 80, 100);
    EXPECT_FALSE(zone);  // key 80 is only in the broken sample's zone
}

TEST(SoundFontReader, RefusesWhatIsNoBank) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "not a SoundFont 2 file"},
        {"a WAVE file", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a SoundFont 2 file"},
        {"no sample data", two_zone_bank().remove("smpl").bytes(), "no sample data (sdta smpl chunk)"},
        {"no sample headers", two_zone_bank().remove("shdr").bytes(), "no shdr chunk"},
        {"no pdta list", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 's', 'f', 'b', 'k'}, "no sample data (sdta smpl chunk)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("bad.sf2", c.bytes);
        CapturedConsole captured;
        captured.console.program_name = "kervo-kit";
        try {
            kervo::testing::read_bank(path, captured.console);
            ADD_FAILURE() << "read";
        } catch (const Fatal& fatal) {
            EXPECT_EQ(fatal.line, "kervo-kit: " + path + ": " + c.message);
        }
    }
}

}  // namespace
