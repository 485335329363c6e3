#pragma once
// The song past the module's last row. A module holds a fixed number of rows
// (the format says how many); the MIDI reader stores rows and notes up to
// there, and of the rest keeps only what can still change the module or what
// the program prints:
//   - which (program, note) pairs play, with the place where each first comes
//     in the analysis's walk: a pair's instrument may still take a sample slot,
//     and the slots go first come first served;
//   - how many notes each pair has: the count of pitches out of range (-s);
//   - with `expression`, the loudest moment each pair reaches: the song's
//     loudest note sets every volume.
// So memory grows with what the module can hold, not with the file: the rest
// is a table of at most 256 x 128 pairs, the notes sounding at once, and per
// channel at most as many gains as the controllers can make.
//
// All the bookkeeping of the part beyond the module is here, so that whatever
// else the song's end must tell (a count of the notes the module loses, say)
// has one place to hook into.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "timeline/arena.h"
#include "timeline/note_event.h"
#include "timeline/performance.h"

namespace kervo {

class SongTail {
public:
    // `expression`: keep the loudness bookkeeping too.
    SongTail(bool expression, uint16_t ticks_per_row);

    bool expression() const { return expression_; }

    // The MIDI reader, from the first row past the module on.
    // The controllers 7 and 11 of each channel where the stored part ends.
    void begin(const ChannelLoudness& loudness);

    // Without expression a note needs nothing but its pair and the place of
    // its start row, the number of that row among all rows made (which the
    // reader keeps where it would keep the note's start): one placeholder
    // stands for every such note in the reader's tables, and its note-off
    // only counts it.
    NoteEvent* placeholder() { return &placeholder_; }
    void count(int16_t note_index, int16_t key, uint32_t ordinal);

    // With expression: whether a note of the pair with this velocity can
    // still make the pair louder (a gain is at most 1); one that cannot needs
    // no more than a note without expression.
    bool may_be_louder(int16_t key, int16_t note_index, uint8_t velocity) const {
        return gain_curve(velocity) > pairs_[pair_of(key, note_index)].loudest;
    }
    // With expression: a note-on in the row numbered `ordinal` among all rows
    // made gets a record that stands for it while it waits for its note-off
    // (and the sustain pedal), in place of a timeline event.
    NoteEvent* note_on(unsigned channel, uint32_t ordinal);
    // Its note-off, with `note_index` and `key` as the reader pairs them (a
    // key is the program, or -1 - the drum key): the note counts from here.
    void note_off(NoteEvent* note, int16_t note_index, int16_t key, uint8_t velocity);
    // Its length in ticks from its start row at `start_tick` is final (at its
    // note-off, or when the sustain pedal lets it go); its record goes back.
    void ended(NoteEvent* note, unsigned channel, int16_t note_index, uint32_t start_tick, uint32_t length);
    // Controllers 7, 11 and 121.
    void controller(unsigned channel, uint8_t number, uint8_t value);
    // Between two ticks: the changes and note-ons of the tick just read.
    void settle_tick() {
        if (changed_ != 0 || !tick_notes_.empty()) settle_changes();
    }
    // Between two rows: the row numbered `row` (its time in rows) is over and
    // `next` begins.
    void next_row(uint32_t row, uint32_t next);
    // After the last row.
    void finish();

    // The analysis.
    struct PairUse {
        int8_t program;      // the key byte: the program, or -1 - the drum key
        int16_t note;        // the note index (0 for drums)
        uint32_t notes;      // ended notes of the pair past the module
        double loudest;      // with expression: the largest velocity gain x channel gain of its notes
    };
    // Every pair with ended notes past the module, in the order the analysis
    // would first meet each: by start row, and within a row the note ended
    // last first (the order in which the reader links notes into a row).
    std::vector<PairUse> pairs_in_walk_order() const;
    // Set by the analysis: the notes past the stored rows that have a sample
    // to play, which the module leaves out (the pattern limit's warning).
    uint64_t playable_notes = 0;

    // With expression: the largest gain that channel `channel` reaches past
    // the module in the rows before `end_row`; 0 for none. A note stored in the
    // module that sounds on past its end hears these too.
    // Inline with the test that answers for most notes, those that end before
    // the channel's first peak (every note ending in the stored part does):
    // following large.mid's performance then took 59 M instructions instead of
    // 67 M (counted with callgrind).
    double gain_before(unsigned channel, uint32_t end_row) const {
        const std::vector<Peak>& peaks = peaks_[channel & 0x0F];
        if (peaks.empty() || peaks.front().row >= end_row) return 0.0;
        return peak_before(peaks, end_row);
    }

private:
    struct Pair {
        // Kept in the order of the walk: by ordinal, and within it the later
        // note-off first.
        uint64_t first_row = ~uint64_t{0};  // ordinal of the start row of its first note in walk order
        uint64_t first_end = 0;             // that note's place among the note-offs (later first)
        uint32_t notes = 0;
        double loudest = 0;
    };
    // A channel's gain changes past the module are numbered from 0 (the gain
    // in force where the stored part ends) on. A note that starts after change
    // k hears the largest of changes k, k + 1, ... up to the row of its cut:
    // of those still to be heard by someone, each channel keeps the ones that
    // no later change reaches, so their values fall strictly and there are
    // no more of them than distinct gains.
    struct Heard {
        uint32_t change;
        double value;
    };
    // A gain change, left for the end of its row: a note ending in a row hears
    // none of that row's changes, and a note-off later in the row may show
    // that a note ends there.
    struct Step {
        uint8_t channel;
        uint32_t change;
        double factor;
    };
    // A note ended, waiting for the end of its last row.
    struct Ending {
        uint32_t end_row;
        uint32_t change;  // the last change before its start
        uint16_t pair;
        uint8_t channel;
        uint8_t velocity;
    };

    void settle_changes();
    void ended_in_tick(NoteEvent* note, unsigned channel, int16_t note_index, uint32_t start_tick, uint32_t length);
    void change(const Step& step, uint32_t row);
    static constexpr std::size_t kNotesPerProgram = 128;
    static constexpr std::size_t kPairs = 256 * kNotesPerProgram;  // every key byte with every note index
    static uint16_t pair_of(int16_t key, int16_t note_index);
    void finalize(const Ending& note);
    void end(const Ending& ending);
    static bool ends_later(const Ending& a, const Ending& b);
    void add(uint16_t pair, uint32_t ordinal);

    bool expression_;
    NoteEvent placeholder_;
    uint32_t ticks_per_row_;
    std::vector<Pair> pairs_;
    uint64_t note_offs_ = 0;  // note-offs counted so far
    RecyclingArena<NoteEvent> waiting_;  // with expression: notes waiting for their note-off

    // Loudness (expression only).
    ChannelLoudness loudness_;
    unsigned changed_ = 0;  // a bit per channel changed in this tick
    uint32_t row_ = 0;      // the row being read
    std::array<uint32_t, 16> changes_{};  // each channel's changes numbered so far
    // The note-ons of this tick with their channels, and those of them that
    // ended in the tick too: until the tick is over it is not known which
    // change they start behind.
    struct TickNote {
        NoteEvent* note;
        uint8_t channel;
    };
    std::vector<TickNote> tick_notes_;
    std::vector<Ending> tick_endings_;
    // `id` of a record while its tick is read, and once it ended there.
    static constexpr uint32_t kUnsettled = 0xFFFFFFFF;
    static constexpr uint32_t kEndedUnsettled = 0xFFFFFFFE;
    std::vector<Step> row_steps_;
    std::array<std::vector<Heard>, 16> heard_;
    std::vector<Ending> ending_;  // a heap on end_row
    // Each channel's largest gain so far past the module, from the row where it
    // was reached on: rows rising, gains rising.
    struct Peak {
        uint32_t row;
        double value;
    };
    std::array<std::vector<Peak>, 16> peaks_;
    // The gain of the last of `peaks` before `end_row`; 0 for none.
    static double peak_before(const std::vector<Peak>& peaks, uint32_t end_row);
};

// The calls made for every note, here so that they fold into the reader.

inline uint16_t SongTail::pair_of(int16_t key, int16_t note_index) {
    return static_cast<uint16_t>(static_cast<uint8_t>(key) * kNotesPerProgram + static_cast<unsigned>(note_index & 127));
}

inline void SongTail::add(uint16_t pair, uint32_t ordinal) {
    Pair& p = pairs_[pair];
    // Within a row the note ended last comes first: a later note-off on the
    // same row wins.
    const uint64_t place = note_offs_++;
    if (ordinal <= p.first_row) {
        p.first_row = ordinal;
        p.first_end = place;
    }
    ++p.notes;
}

inline void SongTail::count(int16_t note_index, int16_t key, uint32_t ordinal) { add(pair_of(key, note_index), ordinal); }

inline void SongTail::note_off(NoteEvent* note, int16_t note_index, int16_t key, uint8_t velocity) {
    add(pair_of(key, note_index), note->duration);
    note->program = static_cast<int8_t>(key);
    note->velocity = velocity;
}

inline void SongTail::finalize(const Ending& note) {
    // The largest of the changes from the note's start on: the first kept at
    // or after that change. Mostly the channel's last change, or none, when
    // the note heard no change after its start: with those two looked at
    // before the search, large.mid with the four music keywords took 444 M
    // instructions instead of 449 M (counted with callgrind).
    const std::vector<Heard>& heard = heard_[note.channel];
    double value = 0.0;
    if (!heard.empty() && heard.back().change >= note.change) {
        const auto last = heard.end() - 1;
        const auto first = last == heard.begin() || (last - 1)->change < note.change
                               ? last
                               : std::lower_bound(heard.begin(), last, note.change,
                                                  [](const Heard& h, uint32_t change) { return h.change < change; });
        value = first->value;
    }
    Pair& p = pairs_[note.pair];
    p.loudest = std::max(p.loudest, gain_curve(note.velocity) * value);
}

inline void SongTail::ended(NoteEvent* note, unsigned channel, int16_t note_index, uint32_t start_tick, uint32_t length) {
    if (note->id >= kEndedUnsettled) {
        ended_in_tick(note, channel, note_index, start_tick, length);
        return;
    }
    const uint16_t pair = pair_of(note->program, note_index);
    const uint8_t velocity = note->velocity;
    const uint32_t change = note->id;
    waiting_.give_back(note);
    // The test end() begins with, before the note's ending is made and with
    // the rare note that ended in its own tick out of line: large.mid with the
    // four music keywords took 440 M instructions instead of 444 M (counted
    // with callgrind).
    if (gain_curve(velocity) <= pairs_[pair].loudest) return;
    end(Ending{start_tick / ticks_per_row_ + length / ticks_per_row_, change, pair,
               static_cast<uint8_t>(channel & 0x0F), velocity});
}

inline void SongTail::end(const Ending& ending) {
    // Louder notes of the pair may have ended meanwhile.
    if (gain_curve(ending.velocity) <= pairs_[ending.pair].loudest) return;
    // Ending by the row being read, it hears nothing more: that row's
    // changes come in its own last row or after.
    if (ending.end_row <= row_) {
        finalize(ending);
        return;
    }
    ending_.push_back(ending);
    std::push_heap(ending_.begin(), ending_.end(), &SongTail::ends_later);
}

}  // namespace kervo
