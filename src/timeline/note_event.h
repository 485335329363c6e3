#pragma once
// One event of the timeline: a note, or a tempo change (timeline.h gives the
// meanings of its fields' special values).

#include <cstdint>

namespace kervo {

// `note` of a record that stands for a note past the module's rows while it
// waits for its note-off (SongTail).
constexpr int16_t kTailNote = -3;

struct NoteEvent {
    // Note: its length, in MIDI ticks while reading, in rows after the analysis
    // (the pattern generator uses the low 16 bits). Tempo: rows per minute.
    uint32_t duration = 0;
    // Reading: MIDI note 0..127 (0 on the drum channel). After the analysis: the
    // module pitch, or kDroppedNote. kTempoEvent marks a tempo event.
    int16_t note = 0;
    // Reading: the channel's program 0..127, or on the drum channel the one's
    // complement of the drum key (-1 - key). After the analysis: the sample slot
    // 0..30 (unchanged on notes dropped for want of an instrument or a slot).
    int8_t program = 0;
    // Reading: the MIDI velocity. After the analysis: the module volume 0..64.
    uint8_t velocity = 0;
    // The reader numbers its notes 0, 1, 2, ... in the order of their note-ons,
    // so that what the music keywords keep per note lies in flat arrays
    // (NotePlays); kNoNoteId on tempo events and hand-made notes.
    uint32_t id = kNoNoteId;
    NoteEvent* next = nullptr;

    static constexpr uint32_t kNoNoteId = 0xFFFFFFFF;
};

}  // namespace kervo
