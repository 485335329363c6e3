#pragma once
// The FastTracker 2 XM file (version 0x0104), the whole of its layout
// (xm_format.cpp): header and order table, packed patterns, then each
// instrument with its sample headers and sample data.

#include <cstdint>
#include <vector>

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/output_file.h"
#include "base/settings.h"
#include "module/pattern_store.h"
#include "pattern/cells.h"
#include "timeline/timeline.h"

namespace kervo {

// Stores each pattern at out's position: its 9-byte header, then its cells
// packed row by row, channel 1 first. With `share`, a pattern equal to one
// stored before is not stored again.
class XmPatternWriter final : public PatternSink {
public:
    explicit XmPatternWriter(ModuleOutput& out, bool share = false) : out_(out), store_(share, 0) {}
    void put_pattern(const Pattern& pattern) override;
    // Only the pattern's first `rows` rows (1..64), as a pattern of that length.
    void put_first_rows(const Pattern& pattern, int rows);
    // Bytes written so far.
    uint64_t bytes() const { return bytes_; }
    // The stored pattern that each order position plays, in song order.
    const std::vector<uint16_t>& orders() const { return orders_; }
    uint16_t stored() const { return store_.stored(); }

private:
    ModuleOutput& out_;
    uint64_t bytes_ = 0;
    PatternStore store_;
    std::vector<uint16_t> orders_;
};

// A sample's tuning as XM keeps it: the semitones its notes are transposed
// by, and the rest in 1/128 semitone: -64..56 in steps of 8, the 1/16
// semitone that players sound.
struct XmTuning {
    int8_t relative_note = 0;
    int8_t finetune = 0;
};

// The tuning that plays an instrument's notes at the pitch a MOD plays them
// at: base note 60 with finetune 0 sounds at MOD's reference rate
// (kReferenceRate) where XM's C-4 would sound at 8363 Hz, and the MOD
// finetune's eighths of a semitone become sixteen 128ths each; the whole is
// rounded to the nearest 1/16 semitone.
XmTuning xm_tuning(const Instrument& instrument);

// An instrument's volume envelope and automatic vibrato as XM keeps them.
struct XmEnvelope {
    struct Point {
        uint16_t tick = 0;    // player ticks from the note's start
        uint16_t volume = 0;  // 0..64
    };
    std::vector<Point> points;  // none: no envelope; else 2..12, their ticks rising
    uint8_t sustain = 0;        // the point held while the key is down
    uint16_t fadeout = 0;       // taken off 32768 a tick from the key-off on; 0 none
    uint8_t vibrato_sweep = 0;  // ticks until the vibrato is full
    uint8_t vibrato_depth = 0;  // 0 (none) .. kDeepestVibrato
    uint8_t vibrato_rate = 0;   // 1/256 of a swing a tick, 0 .. kFastestVibrato
};

constexpr int kDeepestVibrato = 15;
constexpr int kFastestVibrato = 63;
// The pitch swing each way of a vibrato depth step: 1/64 semitone, as
// rendered by libopenmpt (depth 8 swings 12.6 cents each way), so the
// deepest vibrato an XM instrument plays is 23 cents.
constexpr double kVibratoCentsPerDepth = 100.0 / 64.0;

// The envelope and vibrato of a sample's `envelope` and `autovibrato` lines,
// timed for `bpm`: the attack rises in a line, the decay and the release fall
// in points of even steps in decibels, and the point where the decay ends is
// the sustain, where the note stays until its key-off.
XmEnvelope xm_envelope(const Instrument& sample, uint16_t bpm);

// The whole XM file of the analysed timeline, from offset 0 of `out`.
void write_xm(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
              ModuleOutput& out, const Console& console);

}  // namespace kervo
