// Event decoding and note pairing for one track at the current tick.

#include "midi/midi_file.h"
#include "midi/midi_reader.h"

namespace kervo {

namespace {

constexpr uint8_t kSysex = 0xF0;
constexpr uint8_t kSysexContinued = 0xF7;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaSetTempo = 0x51;
constexpr uint32_t kSetTempoBytes = 3;  // microseconds per quarter note, 24 bits

}  // namespace

void MidiReader::clear_note_tables() {
    channel_program_.fill(0);
    pending_notes_.fill(nullptr);
}

void MidiReader::discard_pending_notes() {
    // The records belong to the pools, which free them chunk by chunk.
    pending_notes_.fill(nullptr);
    free_notes_ = nullptr;
    free_stacks_ = nullptr;
}

uint32_t MidiReader::end_track(TrackStream& stream) {
    stream.close();
    return 0;
}

uint32_t tempo_rows_per_minute(uint16_t ticks_per_row, int16_t division, uint32_t microseconds) {
    const int32_t per_row = 60000000 / static_cast<int32_t>(ticks_per_row);
    // The product is kept to its low 32 bits, as every tempo change has it.
    const uint32_t product =
        static_cast<uint32_t>(per_row) * static_cast<uint32_t>(static_cast<int32_t>(division));
    return product / microseconds;
}

void MidiReader::add_tempo(uint32_t microseconds) {
    // A tempo of 0 microseconds per quarter note has no meaning (and would
    // divide by zero): such a Set Tempo is ignored and the tempo stays.
    if (microseconds == 0) return;
    NoteEvent* event = timeline_.add_event(current_row_);
    event->note = kTempoEvent;
    event->duration = tempo_rows_per_minute(timeline_.ticks_per_row, timeline_.division, microseconds);
}

// A track whose data end before its End of Track event ends where they end: an
// event cut short by the end of the file is dropped, and the track's end counts
// at the tick of its last whole event.
uint32_t MidiReader::decode_events(std::size_t track, uint16_t& running_status) {
    TrackStream& track_stream = tracks[track];
    // The status and the read position are kept in locals while the tick is
    // decoded, so that the stores of new events cannot make them reload.
    uint16_t status = running_status;
    uint32_t delta;
    {
        TrackCursor stream(track_stream);
        delta = decode_tick(stream, track_stream, status);
    }
    running_status = status;
    return delta;
}

inline uint32_t MidiReader::decode_tick(TrackCursor& stream, TrackStream& track_stream, uint16_t& running_status) {
    const int drum_channel = static_cast<int8_t>(settings_.drumch);
    for (;;) {
        uint8_t b = stream.read_byte();
        if (b >= 0x80 && b <= 0xEF) {
            running_status = b;
            b = stream.read_byte();
        }
        if (b == kSysex || b == kSysexContinued) {
            stream.skip(stream.read_varlen());
        } else if (b == kMeta) {
            const uint8_t type = stream.read_byte();
            const uint32_t length = stream.read_varlen();
            if (type == kMetaEndOfTrack) return end_track(track_stream);
            if (type == kMetaSetTempo && length >= kSetTempoBytes) {
                const uint32_t t1 = stream.read_byte();
                const uint32_t t2 = stream.read_byte();
                const uint32_t t3 = stream.read_byte();
                stream.skip(length - kSetTempoBytes);
                if (stream.exhausted()) return end_track(track_stream);
                add_tempo((t1 << 16) | (t2 << 8) | t3);
            } else {
                // Also a Set Tempo too short to hold a tempo: it makes no event.
                stream.skip(length);
            }
        } else {
            // A data byte, or a stray 0xF1..0xFE standing where one belongs: the
            // message continues the running status.
            const int channel = running_status & 0x0F;
            switch (running_status & 0xF0) {
            case 0x80:
            case 0x90: {
                const uint8_t velocity = stream.read_byte();
                if (stream.exhausted()) return end_track(track_stream);
                const bool is_on = velocity != 0 && (running_status & 0xF0) == 0x90;
                const bool is_drum = drum_channel == channel;
                const int16_t key = is_drum ? static_cast<int16_t>(-1 - b)
                                            : static_cast<int16_t>(channel_program_[channel]);
                // A drum key above 127 can only come from a corrupt file: like a
                // note number above 127 it is out of range and ignored.
                const int note_index = is_drum && b <= 127 ? 0 : b;
                if (is_on) {
                    note_on(channel, note_index, key, velocity);
                } else {
                    note_off(channel, note_index, key);
                }
                break;
            }
            case 0xA0:  // Polyphonic Key Pressure
            case 0xB0:  // Control Change
            case 0xE0:  // Pitch Bend
                stream.read_byte();
                break;
            case 0xC0:
                if (stream.exhausted()) return end_track(track_stream);
                // A program above 127 would read as a drum key later on: ignored.
                if (b <= 127) channel_program_[channel] = b;
                break;
            default:  // 0xD0 Channel Pressure: nothing more
                break;
            }
        }
        const uint32_t delta = stream.read_varlen();
        if (stream.exhausted()) return end_track(track_stream);
        if (delta != 0) return delta;
    }
}

inline void MidiReader::note_on(int channel, int note_index, int16_t key, uint16_t velocity) {
    if (channel < 0 || channel >= kChannels || note_index < 0 || note_index >= kNoteIndices) return;
    KeyStack*& list = pending_notes_[static_cast<std::size_t>(channel * kNoteIndices + note_index)];
    KeyStack* stack = list;
    while (stack != nullptr && stack->key != key) stack = stack->next;
    if (stack == nullptr) {
        if (free_stacks_ != nullptr) {
            stack = free_stacks_;
            free_stacks_ = stack->next;
        } else {
            stack = stack_pool_.make();
        }
        stack->key = key;
        stack->newest = nullptr;
        stack->next = list;
        list = stack;
    }
    PendingNote* note;
    if (free_notes_ != nullptr) {
        note = free_notes_;
        free_notes_ = note->next;
    } else {
        note = note_pool_.make();
    }
    note->key = key;
    note->velocity = velocity;
    note->start_row = current_row_;
    note->event = timeline_.reserve_event();
    note->next = stack->newest;
    stack->newest = note;
}

inline void MidiReader::note_off(int channel, int note_index, int16_t key) {
    if (channel < 0 || channel >= kChannels || note_index < 0 || note_index >= kNoteIndices) return;
    KeyStack** link = &pending_notes_[static_cast<std::size_t>(channel * kNoteIndices + note_index)];
    while (*link != nullptr && (*link)->key != key) link = &(*link)->next;
    KeyStack* stack = *link;
    if (stack == nullptr) return;
    PendingNote* note = stack->newest;

    uint32_t length = current_row_->time - note->start_row->time;
    // Drum notes last at least half a quarter note, every note at least a row.
    const int16_t half_quarter = static_cast<int16_t>(timeline_.division / 2);
    if (key < 0 && half_quarter > 0 && static_cast<uint32_t>(half_quarter) > length) {
        length = static_cast<uint32_t>(half_quarter);
    }
    if (timeline_.ticks_per_row > length) length = timeline_.ticks_per_row;

    NoteEvent* event = note->event;
    timeline_.link_event(note->start_row, event);
    event->duration = length;
    event->note = static_cast<int16_t>(note_index);
    // Only the low byte of the key is kept: its sign tells drums from programs.
    event->program = static_cast<int8_t>(static_cast<uint8_t>(key & 0xFF));
    event->velocity = static_cast<uint8_t>(note->velocity);

    stack->newest = note->next;
    note->next = free_notes_;
    free_notes_ = note;
    if (stack->newest == nullptr) {
        *link = stack->next;
        stack->next = free_stacks_;
        free_stacks_ = stack;
    }
}

}  // namespace kervo
