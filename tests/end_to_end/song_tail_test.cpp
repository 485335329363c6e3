// The reader stores no more of a song than the module can hold; of the rest it
// keeps only what can still change the module or the statistics. Each song here
// is converted twice in process, once with every row stored and once with the
// module's bound, and must give the same bytes, the same -s lines and the same
// warnings (the notes the pattern limit, the slots and the drum lines leave
// out): songs that run well past the module, whose instruments, pitches out of
// range, pedals, loudest notes and swells lie beyond it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "arrange/sample_slots.h"
#include "config/config_reader.h"
#include "midi/midi_file.h"
#include "module/module_writer.h"
#include "timeline/module_traits.h"
#include "support/midi_builder.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::CapturedConsole;
using testing::MidiBuilder;
using testing::TempDir;

constexpr int kDivision = 96;            // 24 ticks a row at the default -f16
constexpr uint32_t kTicksPerRow = 24;
constexpr int kPrograms = 40;            // more instruments than the 31 slots

// Forty programs, each with a sample of its own, and two drums.
std::string kit(TempDir& dir) {
    std::string cfg = "def p00.raw\n";
    for (int p = 0; p < kPrograms; ++p) {
        const std::string name = (p < 10 ? "p0" : "p") + std::to_string(p) + ".raw";
        dir.write(name, testing::ramp(64, static_cast<uint8_t>(p)));
        cfg += std::to_string(p) + " " + name + "\nsample " + name + " C2 0 32\n";
    }
    dir.write("kick.raw", testing::ramp(96, 7));
    dir.write("snare.raw", testing::ramp(80, 9));
    cfg += "d36 kick.raw C2\nd38 snare.raw C2\nsample kick.raw C2\nsample snare.raw C2\n";
    return cfg;
}

// A song as events at absolute ticks, one list per track.
struct Event {
    uint32_t tick;
    int kind;  // 0 off, 1 on, 2 controller, 3 program, 4 tempo
    int channel;
    int a;
    int b;
};

MidiBuilder build(std::vector<std::vector<Event>> tracks) {
    MidiBuilder midi;
    midi.format(1).division(kDivision);
    for (auto& events : tracks) {
        std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.tick < y.tick; });
        midi.track();
        uint32_t now = 0;
        for (const Event& e : events) {
            const uint32_t delta = e.tick - now;
            now = e.tick;
            switch (e.kind) {
            case 0: midi.off(delta, e.channel, e.a); break;
            case 1: midi.on(delta, e.channel, e.a, e.b); break;
            case 2: midi.controller(delta, e.channel, e.a, e.b); break;
            case 3: midi.program(delta, e.channel, e.a); break;
            default: midi.tempo(delta, static_cast<uint32_t>(e.a)); break;
            }
        }
        midi.end_of_track(0);
    }
    return midi;
}

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    int range(int lo, int hi) {
        state_ = state_ * 1664525u + 1013904223u;
        return lo + static_cast<int>((state_ >> 8) % static_cast<uint32_t>(hi - lo + 1));
    }

private:
    uint32_t state_;
};

// Three melodic channels and drums over `rows` rows, off the grid, with
// chords, notes left sounding and ended out of order, programs that are new
// and notes and swells that are louder past `module_rows`, keys out of every
// range, drum keys without a drum line past it, controllers 7, 11, 64 and
// 121, and tempo changes.
MidiBuilder random_song(uint32_t seed, uint32_t rows, uint32_t module_rows) {
    Random random(seed);
    const uint32_t end = rows * kTicksPerRow;
    const uint32_t module_end = module_rows * kTicksPerRow;
    std::vector<std::vector<Event>> tracks(5);
    for (int channel = 0; channel < 3; ++channel) {
        auto& t = tracks[static_cast<std::size_t>(channel)];
        for (uint32_t tick = static_cast<uint32_t>(random.range(0, 30)); tick < end;) {
            if (random.range(0, 40) == 0) {
                // Past the module every program may come; before it only the first twenty.
                t.push_back({tick, 3, channel, random.range(0, tick < module_end ? 19 : kPrograms - 1), 0});
            }
            const int chord = random.range(1, 3);
            for (int n = 0; n < chord; ++n) {
                const int key = random.range(0, 12) == 0 ? random.range(0, 127) : random.range(40, 90);
                // Louder past the module, so that the song's loudest moment lies there.
                const int velocity = random.range(20, tick < module_end ? 90 : 127);
                t.push_back({tick, 1, channel, key, velocity});
                // Now and then a note never ends.
                if (random.range(0, 200) != 0)
                    t.push_back({tick + static_cast<uint32_t>(random.range(6, 300)), 0, channel, key, 0});
            }
            tick += static_cast<uint32_t>(random.range(8, 60));
        }
        auto& c = tracks[3];
        for (uint32_t tick = 0; tick < end; tick += static_cast<uint32_t>(random.range(20, 400))) {
            const int roll = random.range(0, 9);
            const int loudest = tick < module_end ? 90 : 127;
            if (roll < 4) c.push_back({tick, 2, channel, 11, random.range(0, loudest)});
            else if (roll < 6) c.push_back({tick, 2, channel, 7, random.range(0, loudest)});
            else if (roll < 9) c.push_back({tick, 2, channel, 64, random.range(0, 1) * 127});
            else c.push_back({tick, 2, channel, 121, 0});
        }
    }
    auto& drums = tracks[4];
    for (uint32_t tick = 0; tick < end; tick += static_cast<uint32_t>(random.range(24, 96))) {
        // Past the module also keys that no drum line names.
        const int key = 36 + 2 * random.range(0, tick < module_end ? 1 : 3);
        drums.push_back({tick, 1, 9, key, random.range(40, 127)});
        drums.push_back({tick + 10, 0, 9, key, 0});
    }
    for (uint32_t tick = 0; tick < end; tick += static_cast<uint32_t>(random.range(2000, 40000)))
        tracks[0].push_back({tick, 4, 0, random.range(300000, 900000), 0});
    return build(tracks);
}

struct Conversion {
    std::vector<uint8_t> bytes;
    std::string out;
    bool tail = false;
    std::size_t rows = 0;
    uint32_t module_rows = 0;  // what the module holds
};

Conversion convert(const std::string& song, const std::string& cfg, bool bounded) {
    CapturedConsole captured;
    RunSettings settings;
    settings.stats = 1;
    Configuration config;
    read_config(cfg, settings, config, captured.console);
    Timeline timeline;
    if (bounded) timeline.row_capacity = module_row_capacity(settings);
    EXPECT_TRUE(read_midi_file(song, settings, captured.console, timeline));
    SlotTable slots;
    analyze_timeline(timeline, config, settings, module_traits(settings), slots, captured.console);
    MemoryOutput out;
    write_module(timeline, slots, settings, out, captured.console);
    return Conversion{out.bytes, captured.out.str() + captured.err.str(), timeline.tail != nullptr,
                      timeline.row_count(), module_row_capacity(settings)};
}

const char* const kConfigurations[] = {
    "maxchan 8\n",
    "maxchan 6\nexpression\nsustain\ndelay\nsmartchan\n",
    "maxchan 4\nexpression\nrgmode 1\n",
    "maxchan 5\nsustain\nsmartchan\nrgmode 2\nextend\n",
    "modfmt 2\nmaxchan 12\nexpression\nsustain\ndelay\nsmartchan\n",
    "modfmt 3\nmaxchan 8\nexpression\nsustain\ndelay\nsmartchan\n",
};

TEST(SongTail, WhatLiesPastTheModuleChangesItAsIfAllWereStored) {
    TempDir dir;
    const std::string body = kit(dir);
    // Past what MOD and MTM hold and past what XM holds.
    RunSettings plain;
    const uint32_t module_rows = module_row_capacity(plain);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const std::string song = random_song(seed, module_rows * 5 / 2, module_rows).write(dir.file("song.mid"));
        for (const char* lines : kConfigurations) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", configuration:\n" + lines);
            const std::string cfg = dir.write("kervo.cfg", lines + body);
            const Conversion all = convert(song, cfg, false);
            const Conversion bounded = convert(song, cfg, true);
            EXPECT_FALSE(all.tail);
            EXPECT_TRUE(bounded.tail);
            // The rows the generator reaches, the one behind, and no more.
            EXPECT_LE(bounded.rows, bounded.module_rows + 2u);
            EXPECT_GT(all.rows, bounded.module_rows + 1000u);
            EXPECT_EQ(bounded.out, all.out);
            EXPECT_TRUE(bounded.bytes == all.bytes) << "the modules differ";
        }
    }
}

// Notes past the module that the bounded reader must still weigh, each case
// as two songs that differ only there: both convert alike bounded and whole,
// and the two modules differ where the difference can show (so the check
// above is no empty one for it), and only there.
TEST(SongTail, NotesPastTheModuleStillDecideSlotsAndVolumes) {
    TempDir dir;
    const std::string body = kit(dir);
    RunSettings plain;
    const uint32_t module_rows = module_row_capacity(plain);
    // One quiet note a quarter through the module, and an event a little past
    // it, in the row stored behind the module's last: from there on nothing
    // is stored.
    std::vector<std::vector<Event>> base(1);
    for (uint32_t tick = 0; tick < module_rows * kTicksPerRow; tick += kDivision) {
        base[0].push_back({tick, 1, 0, 60, 50});
        base[0].push_back({tick + 48, 0, 0, 60, 0});
    }
    base[0].push_back({(module_rows + 50) * kTicksPerRow, 2, 0, 10, 64});
    const uint32_t past = (module_rows + 100) * kTicksPerRow;
    const uint32_t near_end = (module_rows - 10) * kTicksPerRow;
    const uint32_t row = kTicksPerRow;

    // Each case adds `with` or `instead`.
    struct Case {
        const char* name;
        std::vector<Event> with;
        std::vector<Event> instead;
        const char* lines;
        bool differs;
    };
    const Case cases[] = {
        {"a new instrument takes a slot",
         {{past, 3, 0, 33, 0}, {past, 1, 0, 60, 50}, {past + 48, 0, 0, 60, 0}},
         {{past, 1, 0, 60, 50}, {past + 48, 0, 0, 60, 0}},
         "maxchan 4\n", true},
        {"two new instruments in one row take slots in the order their notes end, the last first",
         {{past, 3, 0, 33, 0}, {past, 3, 1, 34, 0}, {past, 1, 0, 60, 50}, {past, 1, 1, 60, 50},
          {past + 48, 0, 0, 60, 0}, {past + 96, 0, 1, 60, 0}},
         {{past, 3, 0, 33, 0}, {past, 3, 1, 34, 0}, {past, 1, 0, 60, 50}, {past, 1, 1, 60, 50},
          {past + 96, 0, 0, 60, 0}, {past + 48, 0, 1, 60, 0}},
         "maxchan 4\n", true},
        {"the loudest note sets every volume",
         {{past, 1, 0, 62, 127}, {past + 48, 0, 0, 62, 0}},
         {{past, 1, 0, 62, 50}, {past + 48, 0, 0, 62, 0}},
         "maxchan 4\nexpression\n", true},
        {"a loud note dropped for its pitch counts for nothing",
         {{past, 1, 0, 5, 127}, {past + 48, 0, 0, 5, 0}},
         {},
         "maxchan 4\nexpression\nrgmode 1\n", false},
        {"a note past the module hears the swell while it sounds",
         {{past, 2, 1, 7, 10}, {past + 5, 1, 1, 62, 127}, {past + 3 * row, 2, 1, 7, 127}, {past + 5 * row, 0, 1, 62, 0},
          {past + 7 * row, 2, 1, 7, 10}},
         {{past, 2, 1, 7, 10}, {past + 5, 1, 1, 62, 127}, {past + 5 * row, 0, 1, 62, 0},
          {past + 7 * row, 2, 1, 7, 127}, {past + 9 * row, 2, 1, 7, 10}},
         "maxchan 4\nexpression\n", true},
        {"a swell in the row of a note's cut is not heard",
         {{past, 2, 1, 7, 10}, {past + 5, 1, 1, 62, 127}, {past + 2 * row + 1, 0, 1, 62, 0},
          {past + 2 * row + 3, 2, 1, 7, 127}, {past + 4 * row, 2, 1, 7, 10}},
         {{past, 2, 1, 7, 10}, {past + 5, 1, 1, 62, 127}, {past + 2 * row + 1, 0, 1, 62, 0}},
         "maxchan 4\nexpression\n", false},
        {"a note ended in its own tick starts at the gain the tick leaves",
         {{past, 2, 1, 7, 10}, {past + 5, 1, 1, 62, 127}, {past + 5, 0, 1, 62, 0}, {past + 5, 2, 1, 7, 127},
          {past + 2 * row, 2, 1, 7, 10}},
         {{past, 2, 1, 7, 10}, {past + 5, 1, 1, 62, 127}, {past + 5, 0, 1, 62, 0}, {past + 2 * row, 2, 1, 7, 127},
          {past + 3 * row, 2, 1, 7, 10}},
         "maxchan 4\nexpression\n", true},
        {"a note lengthened to a row does not hear the next row's swell",
         {{past, 2, 1, 7, 10}, {past + 5, 1, 1, 62, 127}, {past + 10, 0, 1, 62, 0}, {past + row + 3, 2, 1, 7, 127},
          {past + 3 * row, 2, 1, 7, 10}},
         {{past, 2, 1, 7, 10}, {past + 5, 1, 1, 62, 127}, {past + 10, 0, 1, 62, 0}},
         "maxchan 4\nexpression\n", false},
        {"a swell past the module, while a note stored in it sounds",
         {{near_end, 1, 1, 64, 50}, {past, 2, 1, 7, 127}, {past + 200, 0, 1, 64, 0}},
         {{near_end, 1, 1, 64, 50}, {past, 2, 1, 7, 60}, {past + 200, 0, 1, 64, 0}},
         "maxchan 4\nexpression\n", true},
        {"a pedal held across the module's end",
         {{near_end, 2, 1, 64, 127}, {near_end + 30, 1, 1, 72, 80}, {near_end + 60, 0, 1, 72, 0}, {past, 2, 1, 64, 0}},
         {{near_end, 2, 1, 64, 127}, {near_end + 30, 1, 1, 72, 80}, {near_end + 60, 0, 1, 72, 0},
          {near_end + 120, 2, 1, 64, 0}},
         "maxchan 4\nsustain\n", true},
        {"a pedal past the module holds a loud note there while it swells",
         {{past, 2, 1, 64, 127}, {past, 2, 1, 7, 10}, {past + 5, 1, 1, 62, 127}, {past + row, 0, 1, 62, 0},
          {past + 4 * row, 2, 1, 7, 127}, {past + 6 * row, 2, 1, 64, 0}},
         {{past, 2, 1, 64, 127}, {past, 2, 1, 7, 10}, {past + 5, 1, 1, 62, 127}, {past + row, 0, 1, 62, 0},
          {past + 4 * row, 2, 1, 64, 0}, {past + 6 * row, 2, 1, 7, 127}},
         "maxchan 4\nexpression\nsustain\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cfg = dir.write("kervo.cfg", c.lines + body);
        std::vector<Conversion> bounded;
        for (const auto* added : {&c.with, &c.instead}) {
            std::vector<std::vector<Event>> tracks = base;
            tracks[0].insert(tracks[0].end(), added->begin(), added->end());
            tracks[0].push_back({past + 5000, 2, 0, 10, 64});  // the song goes on
            const std::string song = build(tracks).write(dir.file("song.mid"));
            bounded.push_back(convert(song, cfg, true));
            EXPECT_TRUE(bounded.back().tail);
            EXPECT_TRUE(bounded.back().bytes == convert(song, cfg, false).bytes) << "bounded and whole differ";
        }
        EXPECT_EQ(bounded[0].bytes == bounded[1].bytes, !c.differs);
    }
}

}  // namespace
}  // namespace kervo
