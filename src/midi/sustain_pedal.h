#pragma once
// The sustain pedal, followed as the MIDI reader meets the events: a melodic
// note released while its channel's pedal (controller 64 at 64 or more) is down
// sounds on to the row of the pedal's release, of the next strike of the same
// key on that channel, or of the song's end, whichever comes first. Reset All
// Controllers (121) lifts the pedal. Drum notes keep their length.
//
// Followed while reading, in the order the reader meets the events, rather
// than from a log afterwards: it needs nothing per note but the notes it holds.

#include <array>
#include <cstdint>
#include <vector>

#include "timeline/timeline.h"

namespace kervo {

class SustainPedal {
public:
    // Held notes end at least `floor_ticks` (a row) after their start row.
    explicit SustainPedal(uint32_t floor_ticks) : floor_(floor_ticks), held_(kChannels * kKeys) {}

    // A melodic note's note-off, its event's duration already set: with the
    // pedal down the note is held, and its duration (in ticks, from its start
    // row at `start_tick`) grows when it is let go. Returns whether it is held.
    // Inline only the test that nearly every note ends at: so that the
    // reader's loop keeps its registers.
    bool note_off(unsigned channel, uint8_t key, NoteEvent* event, uint32_t start_tick) {
        if (!pedal_[channel] || key >= kKeys) return false;
        hold(channel, key, event, start_tick);
        return true;
    }
    // Striking a key again ends the notes the pedal holds on it.
    void note_on(unsigned channel, uint8_t key, uint32_t row_tick) {
        if (key < kKeys && !held_[channel * kKeys + key].empty()) end_key(channel, key, row_tick);
    }
    // False when `channel` holds no note, so that a strike there has nothing
    // to end: the one test the reader makes at nearly every note-on. Held
    // notes are rare, and with the channel's list of notes looked at for every
    // strike large.mid with the four music keywords took 460 M instructions
    // instead of 451 M (counted with callgrind).
    bool holds_on(unsigned channel) const { return ((holding_channels_ >> channel) & 1u) != 0; }
    void controller(unsigned channel, uint8_t number, uint8_t value, uint32_t row_tick) {
        if (number != kControllerSustain && number != kControllerResetAll) return;
        const bool down = number == kControllerSustain && value >= kPedalDown;
        if (!down) release(channel, row_tick);
        pedal_[channel] = down;
    }
    // Notes the pedal still holds at the end of the song end with it.
    void song_end(uint32_t row_tick) {
        for (unsigned channel = 0; channel < kChannels; ++channel) release(channel, row_tick);
    }

    // When set, every note let go is also put here, for a reader that wants
    // to know when a held note's length is final.
    struct LetGo {
        NoteEvent* note;
        uint32_t start_tick;
        uint8_t channel;
        uint8_t key;
    };
    std::vector<LetGo>* let_go = nullptr;

private:
    static constexpr unsigned kChannels = 16;
    static constexpr unsigned kKeys = 128;
    static constexpr uint8_t kPedalDown = 64;  // controller 64 from this value on holds the notes

    struct Held {
        NoteEvent* event;
        uint32_t start_tick;  // the tick of its start row
    };

    void hold(unsigned channel, uint8_t key, NoteEvent* event, uint32_t start_tick);
    void end_key(unsigned channel, uint8_t key, uint32_t row_tick);
    void release(unsigned channel, uint32_t row_tick);

    uint32_t floor_;
    std::array<bool, kChannels> pedal_{};
    // The held notes by channel and key, so that striking a key again finds its
    // own notes without looking through the rest: a song can stack any number
    // of notes on one key. With each channel, the keys that hold any.
    std::vector<std::vector<Held>> held_;
    std::array<std::vector<uint8_t>, kChannels> holding_keys_;
    // A bit per channel that has held a note since its pedal was last released.
    uint32_t holding_channels_ = 0;
};

}  // namespace kervo
