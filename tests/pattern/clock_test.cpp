// `clock`: the speed and BPM effects keep the module's time at each row's
// start on the song's tempo map, and the BPM changes that do it take only
// effect columns that nothing else wants.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pattern/generator.h"
#include "support/test_support.h"
#include "timeline/song_clock.h"

namespace kervo {
namespace {

constexpr int16_t kDivision = 96;
constexpr uint16_t kTicksPerRow = 24;

struct Tempo {
    uint64_t tick;
    uint32_t microseconds;  // per quarter note
};

// An analysed timeline of `rows` song rows under `tempos`, as the MIDI reader
// leaves it: the tempo map, and each change as a tempo event in its nearest
// row; `busy` rows (from row 1) with a quiet note on each of four channels,
// whose volume effects fill every effect column.
class ClockSong {
public:
    ClockSong(const std::vector<Tempo>& tempos, uint32_t rows, uint32_t busy = 0) {
        timeline.division = kDivision;
        timeline.ticks_per_row = kTicksPerRow;
        timeline.default_tempo =
            static_cast<uint16_t>(tempo_rows_per_minute(kTicksPerRow, kDivision, kMidiDefaultTempo));
        for (const Tempo& t : tempos) timeline.tempo_map.push_back(TempoChange{t.tick, t.microseconds});
        for (uint32_t r = 0; r <= rows; ++r) {
            TimelineRow* row = timeline.new_row();
            row->time = r;
            if (last_ == nullptr) timeline.first = row; else last_->next = row;
            last_ = row;
            for (const Tempo& t : tempos) {
                if ((t.tick + kTicksPerRow / 2) / kTicksPerRow != r) continue;
                NoteEvent* e = timeline.add_event(row);
                e->note = kTempoEvent;
                e->duration = tempo_rows_per_minute(kTicksPerRow, kDivision, t.microseconds);
            }
            if (r >= 1 && r <= busy) {
                for (int8_t slot = 0; slot < 4; ++slot) {
                    NoteEvent* e = timeline.add_event(row);
                    e->note = 60;
                    e->program = slot;
                    e->velocity = 10;
                    e->duration = 1;
                }
            }
        }
    }
    Timeline timeline;

private:
    TimelineRow* last_ = nullptr;
};

SlotTable four_slots() {
    SlotTable slots;
    for (int i = 0; i < 4; ++i) slots.slots[static_cast<std::size_t>(i)].default_volume = 64;
    slots.used_slots = 4;
    return slots;
}

class RecordingSink : public PatternSink {
public:
    std::vector<Pattern> patterns;
    void put_pattern(const Pattern& pattern) override { patterns.push_back(pattern); }
};

struct Played {
    std::vector<PatternRow> rows;
    std::vector<double> drift_ms;  // at each row's start: the module's time less the song's
    std::vector<int> bpm_effects;  // in each row
    std::vector<int> speeds;       // in force in each row
    int speed_effects = 0;
};

Played play(const ClockSong& song, bool clock) {
    RunSettings settings;
    settings.clock = clock ? 1 : 0;
    testing::CapturedConsole console;
    RecordingSink sink;
    generate_patterns(song.timeline, four_slots(), settings, kMaxPatterns, sink, console.console);
    const SongClock song_clock(song.timeline);
    Played played;
    double ms = 0;
    int speed = 6, bpm = 125;
    for (const Pattern& pattern : sink.patterns) {
        for (const PatternRow& row : pattern.rows) {
            played.drift_ms.push_back(ms - song_clock.ms_at(uint64_t{kTicksPerRow} * played.rows.size()));
            played.rows.push_back(row);
            int bpms = 0;
            for (int c = 0; c < pattern.channels; ++c) {
                if ((row[c].effect & 0xF00) != kSetSpeedOrBpm) continue;
                const int parameter = row[c].effect & 0xFF;
                if (parameter < 0x20) {
                    speed = parameter;
                    ++played.speed_effects;
                } else {
                    bpm = parameter;
                    ++bpms;
                }
            }
            played.bpm_effects.push_back(bpms);
            played.speeds.push_back(speed);
            ms += speed * 2500.0 / bpm;
        }
    }
    return played;
}

// Tempo maps that no whole BPM plays: 128.985 throughout; changes within rows
// between tempos at speed 6; a tempo too fast (400 a quarter, 1600 rows a
// minute) and one too slow (20, 80 rows a minute) for speed 6, which change
// the speed too; an accelerando of a change every three rows.
TEST(Clock, TheModuleKeepsTheSongsTimeAtEveryRow) {
    std::vector<Tempo> accelerando;
    for (uint32_t i = 0; i < 60; ++i) accelerando.push_back({uint64_t{i} * 3 * kTicksPerRow + 5, 600000 - i * 5000});
    struct Case {
        const char* name;
        std::vector<Tempo> tempos;
    };
    const Case cases[] = {
        {"128.985 BPM", {{0, 465170}}},
        {"changes within rows", {{0, 600000}, {64 * 24 + 7, 428378}, {500 * 24 + 13, 624187}}},
        {"speed changes", {{0, 500000}, {100 * 24 + 3, 150000}, {300 * 24 + 11, 3000000}, {400 * 24, 465170}}},
        {"accelerando", accelerando},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClockSong song(c.tempos, 1200);
        const Played kept = play(song, true);
        ASSERT_GE(kept.rows.size(), 1200u);
        // A change takes hold at the start of its row, though the song's may
        // come later in it: the drift is largest in the rows that follow, and
        // within the tolerance from 16 rows after the song's last change.
        const uint64_t settled = c.tempos.back().tick / kTicksPerRow + 16;
        double largest = 0, settled_largest = 0;
        for (std::size_t r = 0; r < kept.drift_ms.size() && r <= 1200; ++r) {
            largest = std::max(largest, std::fabs(kept.drift_ms[r]));
            if (r >= settled) settled_largest = std::max(settled_largest, std::fabs(kept.drift_ms[r]));
            // One BPM effect a row at most: players differ on which of two holds.
            EXPECT_LE(kept.bpm_effects[r], 1) << "row " << r;
        }
        EXPECT_LE(settled_largest, 2.0 + 1e-9);
        EXPECT_LT(largest, 60.0);
        // Once settled, the BPM only alternates between the two whole ones
        // around the song's, each kept as long as the drift allows.
        const double song_row_ms = c.tempos.back().microseconds / 1000.0 * kTicksPerRow / kDivision;
        for (std::size_t r = settled; r < kept.rows.size() && r <= 1200; ++r) {
            for (int ch = 0; ch < 4; ++ch) {
                const uint16_t effect = kept.rows[r][ch].effect;
                if ((effect & 0xF00) != kSetSpeedOrBpm || (effect & 0xFF) < 0x20) continue;
                EXPECT_LT(std::fabs((effect & 0xFF) - kept.speeds[r] * 2500.0 / song_row_ms), 1.0) << "row " << r;
            }
        }
        // And the speed changes only where it changes without the keyword.
        EXPECT_EQ(kept.speed_effects, play(song, false).speed_effects);
    }
    // Without the keyword 128.985 is played at 128: more than a second late by row 1200.
    EXPECT_GT(play(ClockSong({{0, 465170}}, 1200), false).drift_ms[1200], 1000.0);
}

// 128.5 BPM drifts about 0.45 ms a row at 128 or 129. With every effect column
// taken by a volume (rows 1 to 30), then by the cuts that end those notes
// (row 31), the correction waits, and never takes a volume or a cut; the
// first free row carries it, and the module is back on the song's clock a
// few rows later. When the columns stay taken until the drift would pass a
// tracker tick (19.5 ms at BPM 128), the correction takes the cell that
// loses least, as a tempo change does, and the drift stays within a tick.
TEST(Clock, ACorrectionWaitsForAFreeColumnUpToATick) {
    const ClockSong waits({{0, 466926}}, 200, 30);
    const Played kept = play(waits, true);
    ASSERT_GE(kept.rows.size(), 200u);
    for (uint32_t r = 1; r <= 30; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(kept.rows[r][c].pitch, 60);
            EXPECT_EQ(kept.rows[r][c].effect, 0xC0A);
        }
    }
    for (int c = 0; c < 4; ++c) EXPECT_EQ(kept.rows[31][c], (ChannelCell{0, 0, kNoteCut}));
    EXPECT_GT(std::fabs(kept.drift_ms[32]), 10.0);
    EXPECT_EQ(kept.bpm_effects[32], 1);
    for (std::size_t r = 50; r <= 200; ++r) EXPECT_LE(std::fabs(kept.drift_ms[r]), 2.0 + 1e-9) << "row " << r;

    const ClockSong claims({{0, 466926}}, 200, 120);
    const Played claimed = play(claims, true);
    ASSERT_GE(claimed.rows.size(), 200u);
    int taken = 0;
    for (uint32_t r = 1; r <= 120; ++r) {
        taken += claimed.bpm_effects[r];
        // A cell that gives up its volume keeps its note.
        for (int c = 0; c < 4; ++c) EXPECT_EQ(claimed.rows[r][c].pitch, 60);
    }
    EXPECT_GE(taken, 1);
    const double tick_and_step_ms = 2500.0 / 128 + 6 * 2500.0 / 128 - 6 * 2500.0 / 129;
    for (std::size_t r = 0; r <= 200; ++r) EXPECT_LE(std::fabs(claimed.drift_ms[r]), tick_and_step_ms) << "row " << r;
}

}  // namespace
}  // namespace kervo
