#pragma once
// The state of one MIDI file read: the track streams and what the merge and the
// decoder keep per track and per channel. It lives for one read_midi_file call,
// so a process can read any number of files.

#include <array>
#include <memory>
#include <optional>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/settings.h"
#include "midi/sustain_pedal.h"
#include "midi/track_stream.h"
#include "timeline/arena.h"
#include "timeline/timeline.h"

namespace kervo {

class TrackQueue;

// A note-on waiting for its note-off, behind the newest one of its key.
struct PendingNote {
    uint16_t velocity = 0;   // the note-on's velocity byte
    int16_t key = 0;         // the key of its KeyStack when it was the newest: see there
    uint32_t start_time = 0; // start_row's tick, kept here to spare a load at the note-off
    TimelineRow* start_row = nullptr;
    NoteEvent* event = nullptr;  // reserved at the note-on, linked to start_row at the note-off
    PendingNote* next = nullptr;  // the next older note of the same key
};

// The pending notes of one key within one (channel, note index) list: the
// newest is held in the record itself, the older ones behind it, newest first.
// A note-off ends the newest pending note of its key, so keeping each key's
// notes apart gives the same last-in first-out pairing as one list searched
// from the front, while a search passes at most one entry per key (a key is a
// byte, so at most 256) however many notes are left sounding.
//
// On the drum channel the key is the drum key, -1 - key, and keys keep apart.
// On a melodic channel every note of the list is one key's, whatever program
// it began under: a note-off ends the newest sounding note of its channel and
// MIDI note even after a program change, and the note plays the program of its
// note-on. There the list holds one KeyStack, whose `key` is the program of
// its newest note, and each older note keeps its own in PendingNote::key. The
// program rides in the key, as it did when programs paired notes, rather than
// in a field of its own: one more store per note-on costs 3 % more
// instructions on large.mid, as the merge's cursor no longer stays in registers.
//
// The first key of every list lives in the list's table entry itself, which is
// empty while its `event` is null; further keys hang behind it. On
// melodic channels a list rarely holds more than one key, so a note on and off
// mostly touches its table entry alone.
struct KeyStack {
    int16_t key = 0;         // melodic: the channel's program at the newest note-on; drums: -1 - drum key
    uint16_t velocity = 0;
    uint32_t start_time = 0;
    TimelineRow* start_row = nullptr;
    NoteEvent* event = nullptr;
    PendingNote* older = nullptr;
    KeyStack* next = nullptr;  // the list's next key
};

class MidiReader {
public:
    static constexpr int kChannels = 16;
    static constexpr int kNoteIndices = 128;

    MidiReader(const RunSettings& settings, const Console& console, Timeline& timeline)
        : settings_(settings), console_(console), timeline_(timeline) {}

    // Advances all tracks tick by tick from their first events and builds the
    // rows; sets timeline.first, the tempo map and the end tick. Notes never
    // ended make no event; a warning counts them.
    void merge();

    // A track as the merge reads it.
    struct Track {
        explicit Track(TrackStream&& bytes) : stream(std::move(bytes)) {}
        TrackStream stream;
        uint32_t first_delta = 0;  // ticks to the track's first event
        // The last channel status byte, 0x80..0xEF, which the events behind it
        // may leave out; a track starts as if behind a Note On of channel 1.
        uint16_t running_status = 0x90;
    };
    // Set up by read_midi_file, one entry per track.
    std::vector<Track> tracks;
    uint32_t smallest_first_delta = 0xFFFFFFFF;

private:
    // The merge and the decoder come in builds by what they keep: one that
    // keeps the performance log (kLogging) and one that has no trace of it, so
    // that a plain conversion pays nothing for the log whatever the compiler
    // inlines; and of each one for the rows the module holds and one for the
    // rest (kTail), so that neither carries the other's tests.
    template <bool kLogging>
    void merge_tracks();
    // The merge from where it stands; the stored part's returns true where
    // the rest begins, and the rest's runs to the end of the song.
    template <bool kLogging, bool kTail>
    bool run_tracks(TrackQueue& queue, uint64_t& now, uint32_t& current_time);
    // Decodes every event of `track` at the current tick; returns the ticks to
    // the track's next event, or 0 once the track has ended.
    template <bool kLogging, bool kTail>
    uint32_t decode_events(Track& track);
    // The decoding of one event (read_tracks.cpp says why these are inline).
    template <bool kLogging, bool kTail>
    bool read_event(TrackCursor& stream, unsigned& running_status);
    bool read_meta(TrackStream& track);
    template <bool kLogging, bool kTail>
    void note_message(unsigned status, uint8_t note, uint8_t velocity);
    template <bool kLogging, bool kTail>
    void end_note(const KeyStack& stack, unsigned channel, int16_t note_index, int16_t key);
    template <bool kLogging>
    void end_stored_note_late(const KeyStack& stack, unsigned channel, int16_t note_index, int16_t key,
                              uint32_t length);
    template <bool kLogging>
    void end_stored_note(const KeyStack& stack, unsigned channel, int16_t note_index, int16_t key, uint32_t length);
    template <bool kLogging>
    void end_tail_note(const KeyStack& stack, unsigned channel, int16_t note_index, int16_t key, uint32_t length);
    // A list shared by several keys, or a key by several notes.
    void note_on_shared(KeyStack* head, int16_t key, bool is_drum, uint16_t velocity, uint32_t start_time,
                        NoteEvent* event);
    template <bool kLogging, bool kTail>
    void note_off_shared(KeyStack* head, unsigned channel, int16_t note_index, int16_t key, bool is_drum);
    // The constants of the file that the decoder asks for at every note.
    void prepare_decoding();
    void make_row(uint32_t current_time);
    void begin_tail();
    void pass_let_go() {
        if (!let_go_.empty()) pass_let_go_on();
    }
    void pass_let_go_on();
    void pedal_note_on(unsigned channel, uint8_t note);
    void add_tempo(uint32_t microseconds);
    void name_song(std::string_view name);
    // The first loop mark of its kind wins.
    void mark_loop(std::optional<uint64_t>& mark);
    // The notes still waiting for their note-off, and the warning that counts them.
    uint32_t pending_count() const;
    void warn_of_notes_never_ended() const;
    // The performance log, kept only when settings.follows_performance().
    void record(PerformanceEvent::Kind kind, unsigned channel, uint8_t number, uint8_t value, NoteEvent* note);
    void record_note_off(NoteEvent* note);
    void record_control(unsigned status, uint8_t controller, uint8_t value);
    // Enough of a name to find its text behind leading blanks.
    static constexpr std::size_t kSongNameBytes = 256;

    const RunSettings& settings_;
    const Console& console_;
    Timeline& timeline_;
    TimelineRow* current_row_ = nullptr;

    std::array<uint16_t, kChannels> channel_program_{};
    // On the heap: at 40 bytes an entry the table is too large for the stack.
    std::vector<KeyStack> pending_notes_ = std::vector<KeyStack>(kChannels * kNoteIndices);
    // The records behind the table's entries, reused once their notes end.
    // Running out of memory here, as for rows and events, throws std::bad_alloc,
    // which ends the run with the system error line.
    RecyclingArena<PendingNote> older_notes_;
    RecyclingArena<KeyStack> stacks_;

    bool recording_ = false;
    bool recording_wheel_ = false;      // with `bend`: the pitch wheel in the log too
    bool recording_placement_ = false;  // with `pan` or `bend`: controllers 6, 10, 38, 100, 101
    bool recording_modulation_ = false;  // with `vibrato`: controller 1
    // With `sustain`, followed as the events come (only in the logging build).
    std::unique_ptr<SustainPedal> pedal_;
    std::vector<SustainPedal::LetGo> let_go_;  // past the module: the notes the pedal let go
    // Controllers 7 and 11 of each channel, for the part past the module.
    ChannelLoudness loudness_;

    // The rows stored and the rest (timeline.row_capacity).
    uint32_t row_ordinal_ = 0;      // rows made so far, stored or not
    int64_t kept_song_row_ = -1;    // the song row of the last stored row
    bool in_tail_ = false;          // past the stored rows: notes go to timeline.tail
    TimelineRow tail_row_;          // the current row once past them; never linked
    // timeline.tail, and whether it follows the loudness (with `expression`),
    // held here so that the decoder's loop reads them without going through
    // the timeline: large.mid took 433.8 M instructions instead of 435.2 M with
    // the four music keywords, 247.2 M instead of 248.4 M plainly (counted
    // with callgrind).
    SongTail* tail_ = nullptr;
    bool tail_loudness_ = false;
    const TrackStream* naming_track_ = nullptr;  // the track whose name may name the song
    bool reads_loop_marks_ = false;              // with `loop`: controller 111 and loop markers
    bool reads_bars_ = false;                    // with `reuse`: the time signatures
    // The tick being decoded, for the performance log (which keeps it wrapped
    // to 32 bits, as the rows count) and the tempo map (which keeps it whole).
    uint64_t current_tick_ = 0;
    int drum_channel_ = -1;        // settings.drumch as the channel number it matches, or none
    uint32_t melodic_floor_ = 1;   // the least length of a melodic note in ticks: one row
    uint32_t drum_floor_ = 1;      // of a drum note: also at least half a quarter note
    uint32_t to_next_row_ = 0;  // ticks from the current time to the next row's window
    // The note-ons of the current tick, handed to timeline.start_errors once
    // the tick is over (or the tempo changes): large.mid takes 294.5 M
    // instructions, where it took 306.5 M with the count made at every
    // note-on and 288.5 M without any (callgrind).
    uint32_t note_ons_at_tick_ = 0;
    void count_note_ons() {
        timeline_.start_errors.note_on(static_cast<uint32_t>(current_tick_), note_ons_at_tick_);
        note_ons_at_tick_ = 0;
    }

    // Quantisation statistics, kept only with `stats`. The count at the
    // largest error is 16 bits and wraps, so that the statistics lines give the
    // same figures for every input as they always have.
    uint16_t max_error_ = 0;
    uint16_t count_at_max_ = 0;
    uint32_t errors_above_2_ = 0;
};

}  // namespace kervo
