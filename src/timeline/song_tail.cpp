#include "timeline/song_tail.h"

#include <algorithm>

namespace kervo {

SongTail::SongTail(bool expression, uint16_t ticks_per_row)
    : expression_(expression), ticks_per_row_(std::max<uint16_t>(ticks_per_row, 1)), pairs_(kPairs) {
    placeholder_.note = kTailNote;
}

void SongTail::begin(const ChannelLoudness& loudness) {
    loudness_ = loudness;
    if (!expression_) return;
    for (unsigned channel = 0; channel < 16; ++channel) {
        heard_[channel].push_back(Heard{0, loudness_.factor(channel)});
        changes_[channel] = 1;
    }
}

// While the note waits, its record holds the place of its start row in
// `duration` (until its note-off) and, once its tick is over, the last change
// before its start in `id`.
NoteEvent* SongTail::note_on(unsigned channel, uint32_t ordinal) {
    NoteEvent* note = waiting_.make();
    note->note = kTailNote;
    note->duration = ordinal;
    note->id = kUnsettled;
    tick_notes_.push_back(TickNote{note, static_cast<uint8_t>(channel & 0x0F)});
    return note;
}

void SongTail::controller(unsigned channel, uint8_t number, uint8_t value) {
    if (!expression_) return;
    channel &= 0x0F;
    if (loudness_.controller(channel, number, value)) changed_ |= 1u << channel;
}

void SongTail::settle_changes() {
    if (!expression_) {
        changed_ = 0;
        tick_notes_.clear();
        return;
    }
    // A tick's changes make one, at the gain the whole tick leaves; its notes
    // start behind it.
    for (unsigned channel = 0; changed_ != 0; ++channel, changed_ >>= 1) {
        if ((changed_ & 1u) != 0)
            row_steps_.push_back(Step{static_cast<uint8_t>(channel), changes_[channel]++, loudness_.factor(channel)});
    }
    for (const TickNote& tick_note : tick_notes_) {
        if (tick_note.note->id == kEndedUnsettled) {
            waiting_.give_back(tick_note.note);
        } else {
            tick_note.note->id = changes_[tick_note.channel] - 1;
        }
    }
    tick_notes_.clear();
    for (Ending& ending : tick_endings_) {
        ending.change = changes_[ending.channel] - 1;
        end(ending);
    }
    tick_endings_.clear();
}

// Ended in its own tick: the tick's end settles it, and frees the record.
void SongTail::ended_in_tick(NoteEvent* note, unsigned channel, int16_t note_index, uint32_t start_tick,
                             uint32_t length) {
    note->id = kEndedUnsettled;
    tick_endings_.push_back(Ending{start_tick / ticks_per_row_ + length / ticks_per_row_, kEndedUnsettled,
                                   pair_of(note->program, note_index), static_cast<uint8_t>(channel & 0x0F),
                                   note->velocity});
}

void SongTail::next_row(uint32_t row, uint32_t next) {
    if (!expression_) return;
    for (const Step& step : row_steps_) change(step, row);
    row_steps_.clear();
    // A note hears the changes of the rows before the row of its cut: those
    // that end by the next row have heard all they will.
    row_ = next;
    while (!ending_.empty() && ending_.front().end_row <= next) {
        std::pop_heap(ending_.begin(), ending_.end(), &SongTail::ends_later);
        finalize(ending_.back());
        ending_.pop_back();
    }
}

void SongTail::finish() {
    if (!expression_) return;
    settle_tick();
    next_row(row_, row_);
    for (const Ending& ending : ending_) finalize(ending);
    ending_.clear();
}

void SongTail::change(const Step& step, uint32_t row) {
    // A change that reaches an earlier one makes it unheard from now on:
    // every note that would hear that one hears this one too.
    std::vector<Heard>& heard = heard_[step.channel];
    while (!heard.empty() && heard.back().value <= step.factor) heard.pop_back();
    heard.push_back(Heard{step.change, step.factor});
    std::vector<Peak>& peaks = peaks_[step.channel];
    if (peaks.empty() || step.factor > peaks.back().value) peaks.push_back(Peak{row, step.factor});
}

bool SongTail::ends_later(const Ending& a, const Ending& b) { return a.end_row > b.end_row; }

std::vector<SongTail::PairUse> SongTail::pairs_in_walk_order() const {
    std::vector<uint16_t> used;
    for (std::size_t p = 0; p < pairs_.size(); ++p)
        if (pairs_[p].notes != 0) used.push_back(static_cast<uint16_t>(p));
    std::sort(used.begin(), used.end(), [this](uint16_t a, uint16_t b) {
        const Pair& x = pairs_[a];
        const Pair& y = pairs_[b];
        if (x.first_row != y.first_row) return x.first_row < y.first_row;
        return x.first_end > y.first_end;
    });
    std::vector<PairUse> uses;
    uses.reserve(used.size());
    for (const uint16_t p : used) {
        uses.push_back(PairUse{static_cast<int8_t>(static_cast<uint8_t>(p / kNotesPerProgram)),
                               static_cast<int16_t>(p % kNotesPerProgram), pairs_[p].notes, pairs_[p].loudest});
    }
    return uses;
}

double SongTail::peak_before(const std::vector<Peak>& peaks, uint32_t end_row) {
    const auto after = std::lower_bound(peaks.begin(), peaks.end(), end_row,
                                        [](const Peak& peak, uint32_t row) { return peak.row < row; });
    return after == peaks.begin() ? 0.0 : std::prev(after)->value;
}

}  // namespace kervo
