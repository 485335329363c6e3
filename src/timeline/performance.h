#pragma once
// What a MIDI file plays besides the rows of its notes: every note-on and
// note-off with its channel and exact tick, and the controllers that shape how
// the notes sound. The conversions that follow a song more closely than its
// rows (the sustain pedal, channel volume and expression, note delays, the
// channel policy) read it; the MIDI reader records it only when one of them is
// asked for, so that a plain conversion costs nothing more.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kervo {

struct NoteEvent;

// Controllers that the log keeps; every other one changes nothing we convert.
constexpr uint8_t kControllerVolume = 7;
constexpr uint8_t kControllerExpression = 11;
constexpr uint8_t kControllerSustain = 64;
constexpr uint8_t kControllerResetAll = 121;

struct PerformanceEvent {
    enum class Kind : uint8_t { kNoteOn, kNoteOff, kControl };
    uint32_t tick = 0;      // MIDI ticks from the start of the song
    uint32_t row_tick = 0;  // the time, in ticks, of the row whose window holds `tick`
    // Note-on: the note's event, which stays in no row when the note never
    // ends. Note-off: the event of the note it ended. Control: null.
    NoteEvent* note = nullptr;
    Kind kind = Kind::kControl;
    uint8_t channel = 0;  // MIDI channel 0..15
    uint8_t number = 0;   // the key (drum key on the drum channel), or the controller
    uint8_t value = 0;    // the note-on's velocity, or the controller's value
};

// In the order the MIDI reader met them: by tick, and within a tick by track
// and then as the track holds them.
using PerformanceLog = std::vector<PerformanceEvent>;

// A MIDI channel's loudness after a change of controller 7 or 11: the
// product of both curves, which scales every note that sounds on it.
struct ChannelGain {
    uint32_t row = 0;     // the song row of the change
    double factor = 0;    // curve(controller 7) * curve(controller 11), 0..1
};

// How one note plays beyond its row, pitch, sample and volume: what the
// analysis works out from the performance log for the pattern generator.
struct NotePlay {
    uint8_t channel = 0;  // MIDI channel 0..15
    uint8_t key = 0;      // MIDI key (drum key on the drum channel)
    bool drum = false;
    // MIDI ticks from the time of the note's row to its note-on: negative when
    // the note-on lay before the row, which was the nearest.
    int32_t start_offset = 0;
    // With `expression`: the curve of its velocity, and the changes of its
    // channel's gain while it sounds, gains[channel][swell_begin..swell_end).
    double velocity_gain = 0;
    uint32_t swell_begin = 0;
    uint32_t swell_end = 0;
};

struct NotePlays {
    std::unordered_map<const NoteEvent*, NotePlay> notes;
    // Each MIDI channel's gain changes in song order. Kept once per channel,
    // not once per sounding note, so that a song of many long notes and many
    // changes takes memory for its notes and its changes, not their product.
    std::array<std::vector<ChannelGain>, 16> gains;
    double loudest = 0;  // the largest velocity_gain * factor of any note at any time

    const NotePlay* find(const NoteEvent* event) const {
        const auto it = notes.find(event);
        return it == notes.end() ? nullptr : &it->second;
    }
};

}  // namespace kervo
