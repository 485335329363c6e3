#pragma once
// The quantised timeline that carries the music from the MIDI reader to the
// pattern generator. Several fields change unit at the "Analyzing.." phase; the
// comments give both.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "timeline/arena.h"
#include "timeline/note_event.h"
#include "timeline/performance.h"
#include "timeline/song_tail.h"
#include "timeline/start_errors.h"

namespace kervo {

// `note` values with a meaning of their own.
constexpr int16_t kTempoEvent = -1;
constexpr int16_t kDroppedNote = -2;

// Module pitches, as the analysis leaves them in `note`: one step a semitone,
// 60 playing a sample at its own rate. Songs keep to the three octaves every
// tracker plays, kPitchLow <= p < kPitchHigh; `extend` widens that to the five
// octaves from kExtendedPitchLow, all that the module formats can note.
constexpr int16_t kPitchLow = 48;
constexpr int16_t kPitchHigh = 84;
constexpr int16_t kExtendedPitchLow = 36;
constexpr int16_t kExtendedPitchHigh = 96;

// The loudest module volume: a sample's default, and where louder velocities
// are cut, since a module has no volume above it.
constexpr uint8_t kMaxVolume = 64;

// The module volume of a MIDI velocity or any other level: the smaller of it
// and kMaxVolume. Malformed input brings velocities up to 255, as loud as 127.
constexpr uint8_t module_volume(unsigned level) {
    return static_cast<uint8_t>(level < kMaxVolume ? level : kMaxVolume);
}

// MIDI's tempo until a song's first Set Tempo, in microseconds per quarter note.
constexpr uint32_t kMidiDefaultTempo = 500000;

// Rows per minute for a tempo of `microseconds` (not 0) per quarter note, with
// rows of `ticks_per_row` (at least 1) ticks of a `division` ticks per quarter
// note: 60000000 / ticks_per_row, times the division with the product wrapped
// to 32 bits, divided by the tempo. The MIDI reader (Set Tempo events, the
// default tempo) and the pattern generator both take it from here, in these
// integer steps and with this wrap, so that every song, even one whose rows
// are a tick long at a large division, keeps the tempos it always got.
constexpr uint32_t tempo_rows_per_minute(uint16_t ticks_per_row, int16_t division, uint32_t microseconds) {
    const int32_t per_row = 60000000 / static_cast<int32_t>(ticks_per_row);
    const uint32_t product = static_cast<uint32_t>(per_row) * static_cast<uint32_t>(static_cast<int32_t>(division));
    return product / microseconds;
}

// A Set Tempo that took effect, at its true tick from the start of the song
// (64 bits: unlike the rows' ticks it never wraps).
struct TempoChange {
    uint64_t tick = 0;
    uint32_t microseconds = 0;  // per quarter note, never 0
};

// A Time Signature event, at its true tick: `numerator` beats of a note
// value of 1 / 2^denominator_power to the bar.
struct TimeSignature {
    uint64_t tick = 0;
    uint8_t numerator = 4;
    uint8_t denominator_power = 2;
};

inline const NotePlay* NotePlays::find(const NoteEvent* event) const {
    if (event->id >= notes.size()) return nullptr;
    const NotePlay& play = notes[event->id];
    return play.plays ? &play : nullptr;
}

struct TimelineRow {
    // Reading: the row's tick, a multiple of ticks_per_row. After the analysis:
    // the row number.
    uint32_t time = 0;
    TimelineRow* next = nullptr;
    NoteEvent* events = nullptr;  // newest first
};

// Owns every row and event of one conversion. Rows are linked in time order by
// the MIDI reader; nothing is removed once linked.
class Timeline {
public:
    TimelineRow* first = nullptr;

    // What the MIDI reader worked out from the file's header and the quantise
    // fraction; the later phases read them.
    int16_t division = 0;          // ticks per quarter note
    // At least 1; 16 bits hold every row length that a division (below 32768)
    // and a quantise fraction give.
    uint16_t ticks_per_row = 1;
    uint16_t half_row = 0;
    // Rows per minute of MIDI's default tempo (500000 microseconds per quarter
    // note), worked out like a Set Tempo event: the tempo a song plays at until
    // its first tempo change.
    uint16_t default_tempo = 0;
    // The sequence name of the first track, trimmed and cut to a module title;
    // read only when the configuration asks for the song's own title.
    std::string song_name;
    // The song's tempo changes in time order, and the tick at which its last
    // track ends: what the song's own clock needs (song_clock.h).
    std::vector<TempoChange> tempo_map;
    uint64_t end_tick = 0;
    // Filled by the reader for the pattern limit's advice.
    StartErrors start_errors;
    // With `loop`: the ticks of the song's first loop marks, where it has
    // them: controller 111 or a "loopStart" marker for the start, a "loopEnd"
    // marker for the end.
    std::optional<uint64_t> loop_start_tick;
    std::optional<uint64_t> loop_end_tick;
    // With `reuse`: the song's time signatures in time order, so that XM
    // patterns can hold whole bars.
    std::vector<TimeSignature> time_signatures;
    // Filled only when a conversion asks to follow the MIDI file this closely.
    PerformanceLog performance;
    // The notes the reader numbered (NoteEvent::id below it).
    uint32_t note_count = 0;

    // Set before reading: the song rows the module can hold (its patterns
    // times their rows). The reader stores the rows the pattern generator can
    // reach and one more (whether more follow decides the pattern limit's
    // warning), and keeps of the rest only what SongTail keeps.
    uint32_t row_capacity = 0xFFFFFFFF;
    // Made by the reader when the song goes on past the stored rows.
    std::unique_ptr<SongTail> tail;
    // Filled from it by the analysis, read by the pattern generator.
    NotePlays plays;

    // A new row, not yet linked; the caller links it after the current last row.
    TimelineRow* new_row() { return rows_.make(); }

    // A new event at the front of the row's list; the caller fills its fields.
    NoteEvent* add_event(TimelineRow* row) {
        NoteEvent* event = events_.make();
        event->next = row->events;
        row->events = event;
        return event;
    }

    // A new event that belongs to no row yet, for a reader that knows early that
    // an event may come and late where it goes: taken in the order of the rows,
    // the events of one row lie close together in memory, which is the order in
    // which every later phase walks them. An event never linked stays unused.
    NoteEvent* reserve_event() { return events_.make(); }
    // Puts a reserved event at the front of the row's list.
    void link_event(TimelineRow* row, NoteEvent* event) {
        event->next = row->events;
        row->events = event;
    }

    std::size_t row_count() const { return rows_.size(); }
    std::size_t event_count() const { return events_.size(); }

private:
    Arena<TimelineRow> rows_;
    Arena<NoteEvent> events_;
};

}  // namespace kervo
