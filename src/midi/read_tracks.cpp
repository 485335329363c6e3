// Reading the tracks in time order: the merge, which hands the decoder the
// track due first and builds the quantised rows, the decoding of one track's
// events at a tick, and note pairing.
//
// decode_events, read_event, note_message and end_note are inline so that the
// compiler folds them into the merge's loop, the one place that runs them: the
// loop's cursor then stays in registers, where a call taking it would make
// every read go through memory. Without the hints converting large.mid takes
// 17 % more instructions (counted with callgrind), without any one of them 4
// to 6 %. Each comes in builds by what they keep (kLogging, kTail), so that the
// plain one carries no test of the log and the stored part none of the part
// past the module: how the compiler inlines then matters less, and the split
// at the module's end alone takes 6 % off a plain conversion of large.mid
// (249 M to 234 M instructions). end_note alone must be forced: in the build
// with the log past the module GCC kept it out of line, a call at every
// note-off there, and forced into the loop it takes large.mid with the four
// music keywords from 478 M to 470 M instructions, with delay alone from
// 333 M to 325 M. So must end_tail_note, the note-off past the module of a
// note that may be the loudest: called, it took large.mid with the four music
// keywords to 424 M instructions, forced into the loop 421 M.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_file.h"
#include "midi/midi_reader.h"
#include "midi/track_queue.h"
#include "timeline/song_clock.h"

namespace kervo {

namespace {

constexpr uint8_t kSysex = 0xF0;
constexpr uint8_t kSysexContinued = 0xF7;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaSetTempo = 0x51;
constexpr uint8_t kMetaTrackName = 0x03;  // the sequence name when in the first track
constexpr uint8_t kMetaMarker = 0x06;
constexpr uint8_t kMetaTimeSignature = 0x58;  // numerator, denominator power, then two bytes not read
// RPG Maker marks a song's loop start with controller 111, whatever its value.
constexpr uint8_t kControllerLoopStart = 111;
constexpr uint32_t kSetTempoBytes = 3;  // microseconds per quarter note, 24 bits

}  // namespace

void MidiReader::prepare_decoding() {
    drum_channel_ = static_cast<int8_t>(settings_.drumch);
    melodic_floor_ = timeline_.ticks_per_row;
    // Drum notes last at least half a quarter note, every note at least a row.
    const int16_t half_quarter = static_cast<int16_t>(timeline_.division / 2);
    drum_floor_ = std::max<uint32_t>(melodic_floor_, half_quarter > 0 ? static_cast<uint32_t>(half_quarter) : 0);
    recording_ = settings_.follows_performance();
    if (settings_.sustain != 0) pedal_ = std::make_unique<SustainPedal>(timeline_.ticks_per_row);
    recording_wheel_ = settings_.bend != 0;
    recording_placement_ = settings_.pan != 0 || settings_.bend != 0;
    recording_modulation_ = settings_.vibrato != 0;
    naming_track_ = settings_.title_from_song != 0 && !tracks.empty() ? &tracks.front().stream : nullptr;
    reads_loop_marks_ = settings_.loop != 0;
    reads_bars_ = settings_.reuse != 0;
}

void MidiReader::add_tempo(uint32_t microseconds) {
    // A tempo of 0 microseconds per quarter note has no meaning (and would
    // divide by zero): such a Set Tempo is ignored and the tempo stays. Past
    // the module's rows a tempo changes no row, only the song's clock.
    if (microseconds == 0) return;
    timeline_.tempo_map.push_back(TempoChange{current_tick_, microseconds});
    if (note_ons_at_tick_ != 0) count_note_ons();
    timeline_.start_errors.tempo(microseconds);
    if (in_tail_) return;
    NoteEvent* event = timeline_.add_event(current_row_);
    event->note = kTempoEvent;
    event->duration = tempo_rows_per_minute(timeline_.ticks_per_row, timeline_.division, microseconds);
}

// A track whose data end before its End of Track event ends where they end: an
// event cut short by the end of the file is dropped, and the track's end counts
// at the tick of its last whole event.
template <bool kLogging, bool kTail>
inline uint32_t MidiReader::decode_events(Track& track) {
    uint32_t delta = 0;
    {
        TrackCursor stream(track.stream);
        unsigned status = track.running_status;
        bool whole = true;
        do {
            stream.open_window();
            whole = read_event<kLogging, kTail>(stream, status);
            if (whole) delta = stream.read_varlen();
        } while (whole && delta == 0 && !stream.exhausted());
        track.running_status = static_cast<uint16_t>(status);
        if (whole && !stream.exhausted()) return delta;
    }
    track.stream.close();
    return 0;
}

// Any one event; false when it was cut short by the end of the file or was the
// End of Track.
template <bool kLogging, bool kTail>
inline bool MidiReader::read_event(TrackCursor& stream, unsigned& running_status) {
    uint8_t b = stream.read_byte();
    if (b >= 0x80) {
        if (b <= 0xEF) {
            running_status = b;
            b = stream.read_byte();
        }
        if (b == kSysex || b == kSysexContinued) {
            stream.skip(stream.read_varlen());
            return true;
        }
        if (b == kMeta) {
            const bool whole = read_meta(stream.lend());
            stream.take_back();
            return whole;
        }
        // A stray 0xF1..0xFE standing where a data byte belongs, or a status
        // byte right behind one: the message continues the running status.
    }
    const unsigned kind = running_status & 0xF0u;
    if (kind <= 0x90) {  // 0x80 Note Off, 0x90 Note On
        const uint8_t velocity = stream.read_byte();
        if (stream.exhausted()) return false;
        note_message<kLogging, kTail>(running_status, b, velocity);
    } else if (kind == 0xC0) {  // Program Change
        if (stream.exhausted()) return false;
        // A program above 127 would read as a drum key later on: ignored.
        if (b <= 127) channel_program_[running_status & 0x0F] = b;
    } else if (kind != 0xD0) {  // 0xA0 Key Pressure, 0xB0 Control Change, 0xE0 Pitch Bend
        const uint8_t value = stream.read_byte();
        if (kLogging && kind == 0xB0 && !stream.exhausted()) record_control(running_status, b, value);
        if (kind == 0xB0 && b == kControllerLoopStart && reads_loop_marks_ && !stream.exhausted())
            mark_loop(timeline_.loop_start_tick);
        // With `bend` the wheel too; past the module nothing of it counts.
        if (kLogging && !kTail && kind == 0xE0 && recording_wheel_ && !stream.exhausted())
            record(PerformanceEvent::Kind::kWheel, running_status & 0x0F, b, value, nullptr);
    }
    // 0xD0 Channel Pressure: nothing more
    return true;
}

// A meta event behind its 0xFF; false as read_event. Out of line, with a cursor
// of its own: meta events are rare, and the loop's cursor stays in registers.
bool MidiReader::read_meta(TrackStream& track) {
    TrackCursor stream(track);
    const uint8_t type = stream.read_byte();
    const uint32_t length = stream.read_varlen();
    if (type == kMetaEndOfTrack) return false;
    if (type == kMetaSetTempo && length >= kSetTempoBytes) {
        const uint32_t t1 = stream.read_byte();
        const uint32_t t2 = stream.read_byte();
        const uint32_t t3 = stream.read_byte();
        stream.skip(length - kSetTempoBytes);
        if (stream.exhausted()) return false;
        add_tempo((t1 << 16) | (t2 << 8) | t3);
    } else if (type == kMetaTrackName && &track == naming_track_) {
        char name[kSongNameBytes];
        std::size_t size = 0;
        while (size < length && size < kSongNameBytes && !stream.exhausted()) {
            stream.open_window();
            name[size++] = static_cast<char>(stream.read_byte());
        }
        if (!stream.exhausted()) stream.skip(length - static_cast<uint32_t>(size));
        name_song(std::string_view(name, size));
        if (stream.exhausted()) return false;
    } else if (type == kMetaTimeSignature && reads_bars_ && length >= 2) {
        const uint8_t numerator = stream.read_byte();
        const uint8_t denominator_power = stream.read_byte();
        stream.skip(length - 2);
        if (stream.exhausted()) return false;
        timeline_.time_signatures.push_back(TimeSignature{current_tick_, numerator, denominator_power});
    } else if (type == kMetaMarker && reads_loop_marks_) {
        // The marker texts that games' tools write, in any letter case.
        constexpr std::string_view kStart = "loopstart", kEnd = "loopend";
        char text[kStart.size()];
        std::size_t size = 0;
        while (size < length && size < sizeof text && !stream.exhausted()) {
            stream.open_window();
            text[size++] = static_cast<char>(std::tolower(stream.read_byte()));
        }
        if (!stream.exhausted()) stream.skip(length - static_cast<uint32_t>(size));
        if (stream.exhausted()) return false;
        const std::string_view read(text, size);
        if (length == kStart.size() && read == kStart) mark_loop(timeline_.loop_start_tick);
        if (length == kEnd.size() && read == kEnd) mark_loop(timeline_.loop_end_tick);
    } else {
        // Also a Set Tempo too short to hold a tempo: it makes no event.
        stream.skip(length);
    }
    return true;
}

void MidiReader::mark_loop(std::optional<uint64_t>& mark) {
    if (!mark) mark = current_tick_;
}

inline void MidiReader::record(PerformanceEvent::Kind kind, unsigned channel, uint8_t number, uint8_t value,
                               NoteEvent* note) {
    PerformanceEvent entry;
    entry.tick = static_cast<uint32_t>(current_tick_);  // wrapped like the rows' ticks
    entry.row_tick = current_row_->time;
    entry.note = note;
    entry.kind = kind;
    entry.channel = static_cast<uint8_t>(channel & 0x0F);
    entry.number = number;
    entry.value = value;
    entry.id = note != nullptr ? note->id : NoteEvent::kNoNoteId;
    timeline_.performance.push_back(entry);
}

inline void MidiReader::record_note_off(NoteEvent* note) { record(PerformanceEvent::Kind::kNoteOff, 0, 0, 0, note); }

void MidiReader::record_control(unsigned status, uint8_t controller, uint8_t value) {
    if (controller == kControllerVolume || controller == kControllerExpression ||
        controller == kControllerSustain || controller == kControllerResetAll) {
        const unsigned channel = status & 0x0F;
        if (in_tail_) {
            tail_->controller(channel, controller, value);
        } else {
            record(PerformanceEvent::Kind::kControl, channel, controller, value, nullptr);
            loudness_.controller(channel, controller, value);
        }
        if (pedal_) {
            pedal_->controller(channel, controller, value, current_row_->time);
            pass_let_go();
        }
    } else if (recording_placement_ && !in_tail_ &&
               (controller == kControllerPan || controller == kControllerDataEntry ||
                controller == kControllerDataEntryFine || controller == kControllerParameterFine ||
                controller == kControllerParameterCoarse)) {
        // With `pan` or `bend`: where notes stand and the wheel's range.
        record(PerformanceEvent::Kind::kControl, status & 0x0F, controller, value, nullptr);
    } else if (recording_modulation_ && !in_tail_ && controller == kControllerModulation) {
        // With `vibrato`: how deep the notes' vibrato goes.
        record(PerformanceEvent::Kind::kControl, status & 0x0F, controller, value, nullptr);
    }
}

// A strike ends the notes the pedal holds on its key. Out of the loop's way,
// kept out of line: folded into it, large.mid with the four music keywords
// took 451 M instructions instead of 449 M (counted with callgrind).
[[gnu::noinline]] void MidiReader::pedal_note_on(unsigned channel, uint8_t note) {
    pedal_->note_on(channel, note, current_row_->time);
    pass_let_go();
}

// The notes past the module that the pedal has let go have their final length.
void MidiReader::pass_let_go_on() {
    for (const SustainPedal::LetGo& go : let_go_)
        if (go.note->note == kTailNote) tail_->ended(go.note, go.channel, go.key, go.start_tick, go.note->duration);
    let_go_.clear();
}

// The first track's first name that is more than blanks becomes the song's
// name: trimmed, up to a zero byte, cut to what a module's title holds.
void MidiReader::name_song(std::string_view name) {
    if (!timeline_.song_name.empty()) return;
    name = name.substr(0, name.find('\0'));
    const std::size_t start = name.find_first_not_of(" \t");
    if (start == std::string_view::npos) return;
    name = name.substr(start, name.find_last_not_of(" \t") + 1 - start);
    timeline_.song_name = std::string(name.substr(0, kTitleBytes));
}

template <bool kLogging, bool kTail>
inline void MidiReader::note_message(unsigned status, uint8_t note, uint8_t velocity) {
    const int channel = static_cast<int>(status & 0x0F);
    const bool is_drum = drum_channel_ == channel;
    const int16_t key = is_drum ? static_cast<int16_t>(-1 - note) : static_cast<int16_t>(channel_program_[channel]);
    // A drum key above 127 can only come from a corrupt file: like a note
    // number above 127 it is out of range and ignored.
    const unsigned note_index = is_drum && note <= 127 ? 0u : note;
    if (note_index >= static_cast<unsigned>(kNoteIndices)) return;
    KeyStack* const head = &pending_notes_[static_cast<std::size_t>(channel) * kNoteIndices + note_index];
    if (velocity != 0 && (status & 0xF0u) == 0x90) {
        ++note_ons_at_tick_;
        NoteEvent* event;
        uint32_t start_time = current_row_->time;
        if constexpr (!kTail) {
            event = timeline_.reserve_event();
            event->id = timeline_.note_count++;
            if constexpr (kLogging) record(PerformanceEvent::Kind::kNoteOn, channel, note, velocity, event);
        } else if (kLogging && tail_loudness_ &&
                   tail_->may_be_louder(key, static_cast<int16_t>(note_index), velocity)) {
            event = tail_->note_on(static_cast<unsigned>(channel), row_ordinal_);
        } else {
            // Past the module a note's length matters to nothing unless it
            // may be the loudest: its start keeps the place of its row instead.
            event = tail_->placeholder();
            start_time = row_ordinal_;
        }
        if constexpr (kLogging) {
            if (pedal_ && pedal_->holds_on(static_cast<unsigned>(channel)))
                pedal_note_on(static_cast<unsigned>(channel), note);
        }
        if (head->event == nullptr) {
            // An empty list, whose links are null: the note takes the table entry.
            head->key = key;
            head->velocity = velocity;
            head->start_time = start_time;
            head->start_row = current_row_;
            head->event = event;
        } else {
            note_on_shared(head, key, is_drum, velocity, start_time, event);
        }
    } else if (head->event != nullptr) {
        if ((head->key == key || !is_drum) && head->older == nullptr && head->next == nullptr) {
            // The list's one note: it ends, and the list is empty again.
            end_note<kLogging, kTail>(*head, static_cast<unsigned>(channel), static_cast<int16_t>(note_index), head->key);
            head->event = nullptr;
        } else {
            note_off_shared<kLogging, kTail>(head, static_cast<unsigned>(channel), static_cast<int16_t>(note_index), key,
                                      is_drum);
        }
    }
}

// `key`: the note's own, which on a melodic channel is the program of its note-on.
template <bool kLogging, bool kTail>
[[gnu::always_inline]] inline void MidiReader::end_note(const KeyStack& stack, unsigned channel, int16_t note_index,
                                                        int16_t key) {
    uint32_t length = current_row_->time - stack.start_time;
    const uint32_t floor = key < 0 ? drum_floor_ : melodic_floor_;
    if (floor > length) length = floor;

    NoteEvent* event = stack.event;
    if constexpr (kTail) {
        if (stack.start_row == &tail_row_) {
            // Only the logging build follows expression, and only notes that
            // may be the loudest have a record of their own.
            if (!kLogging || event == tail_->placeholder()) {
                tail_->count(note_index, key, stack.start_time);
            } else {
                end_tail_note<kLogging>(stack, channel, note_index, key, length);
            }
            return;
        }
        // Notes stored in the module that end past it end as before, out of
        // the loop's way: they are few.
        end_stored_note_late<kLogging>(stack, channel, note_index, key, length);
        return;
    }
    end_stored_note<kLogging>(stack, channel, note_index, key, length);
}

template <bool kLogging>
void MidiReader::end_stored_note_late(const KeyStack& stack, unsigned channel, int16_t note_index, int16_t key,
                                      uint32_t length) {
    end_stored_note<kLogging>(stack, channel, note_index, key, length);
}

template <bool kLogging>
inline void MidiReader::end_stored_note(const KeyStack& stack, unsigned channel, int16_t note_index, int16_t key,
                                        uint32_t length) {
    NoteEvent* event = stack.event;
    timeline_.link_event(stack.start_row, event);
    event->duration = length;
    event->note = note_index;
    // The key fits the byte whole: programs are 0..127, drums -128..-1.
    event->program = static_cast<int8_t>(key);
    event->velocity = static_cast<uint8_t>(stack.velocity);
    if constexpr (kLogging) {
        record_note_off(event);
        // Drum notes keep their length; a melodic key is its note index.
        if (pedal_ && key >= 0 && static_cast<int>(channel) != drum_channel_)
            pedal_->note_off(channel, static_cast<uint8_t>(note_index), event, stack.start_time);
    }
}

// A note that starts past the module's rows: it goes into no row.
template <bool kLogging>
[[gnu::always_inline]] inline void MidiReader::end_tail_note(const KeyStack& stack, unsigned channel,
                                                             int16_t note_index, int16_t key, uint32_t length) {
    NoteEvent* event = stack.event;
    SongTail& tail = *tail_;
    tail.note_off(event, note_index, key, static_cast<uint8_t>(stack.velocity));
    bool held = false;
    if constexpr (kLogging) {
        if (pedal_ && key >= 0 && static_cast<int>(channel) != drum_channel_) {
            event->duration = length;
            held = pedal_->note_off(channel, static_cast<uint8_t>(note_index), event, stack.start_time);
        }
    }
    if (!held) tail.ended(event, channel, note_index, stack.start_time, length);
}

void MidiReader::note_on_shared(KeyStack* head, int16_t key, bool is_drum, uint16_t velocity, uint32_t start_time,
                                NoteEvent* event) {
    KeyStack* stack = head;
    // A melodic list is one stack, whatever the programs of its notes.
    if (is_drum) {
        while (stack != nullptr && stack->key != key) stack = stack->next;
    }
    if (stack == nullptr) {  // a new key behind the list's first
        stack = stacks_.make();
        *stack = KeyStack{key, velocity, start_time, current_row_, event, nullptr, head->next};
        head->next = stack;
        return;
    }
    // A key already sounding: its newest note moves behind the new one.
    PendingNote* const older = older_notes_.make();
    *older = PendingNote{stack->velocity, stack->key, stack->start_time, stack->start_row, stack->event, stack->older};
    stack->key = key;
    stack->velocity = velocity;
    stack->start_time = start_time;
    stack->start_row = current_row_;
    stack->event = event;
    stack->older = older;
}

template <bool kLogging, bool kTail>
void MidiReader::note_off_shared(KeyStack* head, unsigned channel, int16_t note_index, int16_t key, bool is_drum) {
    KeyStack* before = nullptr;
    KeyStack* stack = head;
    while (is_drum && stack->key != key) {
        before = stack;
        stack = stack->next;
        if (stack == nullptr) return;
    }
    end_note<kLogging, kTail>(*stack, channel, note_index, stack->key);

    if (PendingNote* older = stack->older; older != nullptr) {
        stack->key = older->key;
        stack->velocity = older->velocity;
        stack->start_time = older->start_time;
        stack->start_row = older->start_row;
        stack->event = older->event;
        stack->older = older->next;
        older_notes_.give_back(older);
        return;
    }
    // The key's last note: the key leaves the list.
    if (before != nullptr) {
        before->next = stack->next;
    } else if (KeyStack* second = head->next; second != nullptr) {
        *head = *second;
        stack = second;
    } else {
        head->event = nullptr;
        return;
    }
    stacks_.give_back(stack);
}

// The row whose window holds `current_time`: the nearest multiple of
// ticks_per_row, a tick halfway between two going to the later one. It
// becomes the current row, after the current one.
void MidiReader::make_row(uint32_t current_time) {
    const uint32_t ticks_per_row = timeline_.ticks_per_row;
    const uint32_t half_row = timeline_.half_row;
    const uint32_t r = (current_time + half_row) % ticks_per_row;  // wraps with current_time
    if (settings_.stats != 0) {
        // The distance to the row is taken as 16-bit signed and made absolute,
        // which wraps for rows of more than 32767 ticks: so the statistics
        // lines give the same figures for every input as they always have.
        const int16_t difference = static_cast<int16_t>(half_row - r);
        const auto error = static_cast<uint16_t>(difference < 0 ? -difference : difference);
        if (error > 2) ++errors_above_2_;
        if (error > max_error_) {
            max_error_ = error;
            count_at_max_ = 1;
        } else if (error == max_error_) {
            ++count_at_max_;
        }
    }
    const uint32_t time = current_time + half_row - r;
    to_next_row_ = ticks_per_row - r;
    ++row_ordinal_;
    if (!in_tail_ && kept_song_row_ > static_cast<int64_t>(timeline_.row_capacity)) begin_tail();
    if (in_tail_) {
        tail_->next_row(tail_row_.time / ticks_per_row, time / ticks_per_row);
        tail_row_.time = time;
        return;
    }
    TimelineRow* row = timeline_.new_row();
    row->time = time;
    // The song row in which the pattern generator takes this row: its own, or
    // the one after the row before, whichever is later (after a wrap of the
    // ticks, or for the end row, the row's own lies behind).
    kept_song_row_ = std::max<int64_t>(time / ticks_per_row, kept_song_row_ + 1);
    if (current_row_ != nullptr) current_row_->next = row;
    current_row_ = row;
}

// The rows from here on are past what the module holds: none is stored.
void MidiReader::begin_tail() {
    in_tail_ = true;
    timeline_.tail = std::make_unique<SongTail>(settings_.expression != 0, timeline_.ticks_per_row);
    tail_ = timeline_.tail.get();
    tail_->begin(loudness_);
    tail_loudness_ = tail_->expression();
    if (pedal_) pedal_->let_go = &let_go_;
    // The stand-in row takes the last stored row's time: closing it, as the
    // next row begins, finds nothing due.
    tail_row_.time = current_row_->time;
    current_row_ = &tail_row_;
}

void MidiReader::merge() {
    prepare_decoding();
    if (recording_) {
        merge_tracks<true>();
    } else {
        merge_tracks<false>();
    }
    if (settings_.stats != 0) {
        console_.out << " Maximum quantize error: " << max_error_ << '\n'
                     << " Number of times it occurred: " << count_at_max_ << '\n'
                     << " Number of times quantize error > 2 occurred: " << errors_above_2_ << '\n';
    }
    warn_of_notes_never_ended();
}

// Out of the merge's way: with the message built in it, the compiler folds the
// decoder less well into the merge's loop (13 % more instructions on large.mid,
// counted with callgrind).
void MidiReader::warn_of_notes_never_ended() const {
    if (const uint32_t never_ended = pending_count(); never_ended != 0) {
        console_.emit_message("Warning -- No note-off before the end of the song: " + notes_left_out(never_ended));
    }
}

uint32_t MidiReader::pending_count() const {
    uint32_t count = 0;
    for (const KeyStack& head : pending_notes_) {
        if (head.event == nullptr) continue;
        for (const KeyStack* stack = &head; stack != nullptr; stack = stack->next) {
            ++count;
            for (const PendingNote* older = stack->older; older != nullptr; older = older->next) ++count;
        }
    }
    return count;
}

template <bool kLogging>
void MidiReader::merge_tracks() {
    // The current tick as the rows count it: 32 bits, wrapping in a song of
    // more ticks, so that every such song keeps the rows it always got. The
    // queue keeps the true tick, `now`, to order the tracks.
    uint32_t current_time = smallest_first_delta;
    current_tick_ = smallest_first_delta;
    make_row(current_time);
    timeline_.first = current_row_;

    // The tracks due at one tick are decoded in ascending order; every decode
    // takes all of a track's events at the tick, so a track comes again only at
    // a later one.
    const std::size_t track_count = tracks.size();
    std::vector<uint64_t> first_ticks(track_count, TrackQueue::kNever);
    for (std::size_t j = 0; j < track_count; ++j) {
        if (tracks[j].stream.is_open()) first_ticks[j] = tracks[j].first_delta;
    }
    TrackQueue queue(first_ticks);
    uint64_t now = smallest_first_delta;
    if (run_tracks<kLogging, false>(queue, now, current_time)) run_tracks<kLogging, true>(queue, now, current_time);
}

template <bool kLogging, bool kTail>
bool MidiReader::run_tracks(TrackQueue& queue, uint64_t& now, uint32_t& current_time) {
    for (;;) {
        if (queue.done()) {
            if (note_ons_at_tick_ != 0) count_note_ons();
            // After the last track has ended the step is 0xFFFFFFFF, which takes
            // the time back by one tick: the end row stands for the tick just
            // before the end of the last track.
            timeline_.end_tick = now;
            current_time += 0xFFFFFFFFu;
            if constexpr (kTail) tail_->settle_tick();
            make_row(current_time);
            if (kLogging && pedal_) {
                pedal_->song_end(current_row_->time);
                pass_let_go();
            }
            // The end row may be the first past the stored rows: the rest has nothing in it.
            if (in_tail_) tail_->finish();
            return false;
        }
        if (const uint64_t tick = queue.first_tick(); tick != now) {
            if (note_ons_at_tick_ != 0) count_note_ons();
            const auto step = static_cast<uint32_t>(tick - now);
            now = tick;
            queue.rebase(now);
            // Ticks 2^32 apart are one tick to the rows and the log.
            if constexpr (kTail) {
                if (step != 0) tail_->settle_tick();
            }
            current_time += step;
            current_tick_ = now;
            if (to_next_row_ > step) {
                to_next_row_ -= step;
            } else {
                make_row(current_time);
                if (!kTail && in_tail_) return true;
            }
        }
        const uint32_t delta = decode_events<kLogging, kTail>(tracks[queue.first()]);
        if (delta == 0) {
            queue.end_first();
        } else {
            queue.move_first(now + delta);
        }
    }
}

}  // namespace kervo
