#pragma once
// With `vibrato`: the modulation wheel (controller 1) as General MIDI players
// hear it, a vibrato on every melodic note of its channel, about 50 cents each
// way with the wheel at 127 and in proportion below, at about 5.5 Hz. Each
// row of a sounding note asks for the `4xy` that plays it; the contests weigh
// that against what else wants the cell's effect column (EffectColumn), and
// in XM the volume column's `Bx` carries it where that column is free.
//
// A tracker plays `4xy` only in the rows that hold it, and only on the ticks
// after a row's first: each such tick moves the vibrato x/64 of its cycle on,
// and y is its depth, in XM's linear table 8 y units of 1/64 semitone each
// way (12.5 cents a step), in Amiga periods y * 255 / 128 periods each way,
// so that the same y is more cents the higher the note. Measured by
// rendering a note under the wheel at 127 (tests/end_to_end/vibrato_test.cpp):
// libopenmpt 0.6.9, libxmp 4.5 and libmikmod 3.3 agree on the rate in every
// format and on the depth in MOD and XM (within 8 cents at 50); in MTM
// libopenmpt plays half the depth the other two play, and kervo writes MTM's
// for libopenmpt, the player of its tests and its web page, so that libxmp
// and libmikmod swing an MTM note twice as far. MTM's largest y then reaches
// 50 cents only from period 508 up (A in ProTracker's lowest octave): the
// notes below swing less, 30 cents at its C.

#include <array>
#include <cstdint>
#include <vector>

#include "arrange/sample_slots.h"
#include "base/settings.h"
#include "pattern/cells.h"
#include "pattern/tempo.h"
#include "timeline/timeline.h"

namespace kervo {

// The effect a row of a vibrating note asks for, and how deep it plays.
struct VibratoWant {
    uint16_t effect = 0;        // 0x4xy; 0 for none
    uint8_t column_entry = 0;   // XM: the volume column's Bx that plays it as well, 0 where it cannot
    double depth_cents = 0;     // its swing each way
};

class Vibrato {
public:
    // The vibrato's rate as the effects aim at it.
    static constexpr double kRateHz = 5.5;
    // The depth each way with the wheel at 127; below, in proportion.
    static constexpr double kFullDepthCents = 50.0;
    static constexpr uint16_t kEffect = 0x400;        // plus speed x << 4 and depth y
    static constexpr uint8_t kColumnVibrato = 0xB0;   // XM's volume column, plus a depth 1..15

    Vibrato(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings);

    // With `vibrato`, and only where a song moves a modulation wheel at all:
    // a song that never does converts as without the keyword, and its notes
    // pay nothing for it.
    bool on() const { return on_; }
    // Whether channel c's note may ask for a vibrato in a row to come.
    bool vibrates(int c) const { return channels_[c].vibrates; }

    // A note starts on channel c.
    void start(int c, const NoteEvent& event, const NotePlay* play) {
        Channel& channel = channels_[c];
        const std::vector<NotePlacement>& placements = timeline_.plays.placements;
        if (play == nullptr || play->drum || event.id >= placements.size()) {
            channel.vibrates = false;
            return;
        }
        const NotePlacement& placement = placements[event.id];
        channel.modulation = placement.start_modulation;
        channel.next = placement.modulation_begin;
        // A note that starts without the wheel and whose channel never moves
        // it again asks for nothing.
        channel.vibrates =
            channel.modulation != 0 || channel.next < timeline_.plays.modulations[play->channel].size();
        channel.pitch = static_cast<uint8_t>(event.note >= 0 && event.note < 128 ? event.note : 0);
        channel.depth = -1;
    }

    // What channel c's sounding note asks for in this row, at the row's speed
    // and BPM: nothing where its wheel stands at 0, or where a row of a
    // single tick leaves no tick to play a vibrato on.
    VibratoWant want(int c, const NotePlay& play, uint32_t song_row, SpeedBpm now);

    // The cell's effect column plays `effect`: the players keep its speed for
    // the channel's volume column.
    void placed(int c, uint16_t effect) { remembered_speeds_[c] = static_cast<uint8_t>(effect >> 4 & 0x0F); }

    // The tracker speed x that comes nearest kRateHz at `now`; 0 at speed 1.
    static int speed_for(SpeedBpm now);

private:
    struct Channel {  // of the note a channel plays
        bool vibrates = false;
        uint8_t modulation = 0;  // its MIDI channel's wheel, 0..127
        uint8_t pitch = 0;       // its module pitch (MOD, MTM: for its period)
        int8_t depth = -1;       // y for the wheel where it stands; -1 not yet worked out
        uint32_t next = 0;       // its channel's changes still to come
        double depth_cents = 0;  // the swing each way its y plays
    };
    void set_depth(Channel& channel) const;

    const Timeline& timeline_;
    const bool on_;
    const bool linear_;
    const bool volume_column_;
    // The swing each way, in cents, of each depth y 0..15 for each module
    // pitch (in XM, where it is the same for every pitch, row 0 only): worked
    // out once, rather than fifteen log2 for every note (on the benchmark's
    // large.mid with every channel's wheel up, 35 M instructions).
    std::vector<std::array<double, 16>> swings_;
    std::array<Channel, kMaxChannels> channels_{};
    // The vibrato speed each module channel's player keeps from its last
    // `4xy`; 0 before any.
    std::array<uint8_t, kMaxChannels> remembered_speeds_{};
    // speed_for of the last row's speed and BPM, which most rows share.
    SpeedBpm speed_of_ = SpeedBpm{0, 0};
    int speed_ = 0;
};

}  // namespace kervo
