#pragma once
// How long each channel's note has to go, the note cuts that end notes, and
// the plain channel choice, which reads both: a note takes a channel whose
// note ends in its row, else a free one, else one whose note has at least half
// the new one's length still to go.

#include <array>
#include <bit>
#include <cstdint>

#include "pattern/cells.h"
#include "pattern/effect_column.h"

namespace kervo {

// Channels as a bit each, so that a free channel or a note cut is found by a
// bit search rather than a scan over the channels: it halves the instructions
// of the pattern generation (17.6 M instead of 34.2 M on the benchmark's
// large.mid, 7 % of the whole run).
class ChannelSet {
public:
    static_assert(kMaxChannels <= 32, "one bit per channel in 32 bits");

    // Channels 0..count-1, count 1..kMaxChannels.
    static ChannelSet first(int count) {
        return ChannelSet(count >= 32 ? ~uint32_t{0} : (uint32_t{1} << count) - 1);
    }
    ChannelSet() = default;

    bool empty() const { return bits_ == 0; }
    ChannelSet without(ChannelSet other) const { return ChannelSet(bits_ & ~other.bits_); }
    void insert(int channel) { bits_ |= uint32_t{1} << channel; }
    void erase(int channel) { bits_ &= ~(uint32_t{1} << channel); }
    void clear() { bits_ = 0; }
    bool contains(int channel) const { return (bits_ >> channel & 1) != 0; }
    // Of a set that is not empty: the lowest channel.
    int lowest() const { return std::countr_zero(bits_); }
    // Of a set that is not empty: the lowest channel from `start` on, or, with
    // none there, the lowest of all.
    int lowest_from(int start) const {
        const uint32_t from_start = bits_ >> start;
        return from_start != 0 ? start + std::countr_zero(from_start) : lowest();
    }

private:
    explicit ChannelSet(uint32_t bits) : bits_(bits) {}
    uint32_t bits_ = 0;
};

class NoteCuts {
public:
    // `channels` 1..kMaxChannels.
    explicit NoteCuts(int channels) : channels_(channels), free_(ChannelSet::first(channels)) {}

    // Whether a note sounds on channel c through this row.
    bool sounding(int c) const { return remaining_rows_[c] != 0; }
    // The rows channel c's note sounds from this one on, this one counted.
    uint16_t remaining_rows(int c) const { return remaining_rows_[c]; }

    // At the start of a row: every note whose rows run out ends here with a
    // cut in its channel's cell, or, where `releases(c)` says its instrument
    // plays a release, with its release (a key-off, or where `stepped(c)`
    // says the tail's steps follow it, and in formats without key-offs,
    // nothing), and `ended(c, released)` hears of it. A released note's
    // channel is free but no cut: it holds a tail.
    template <typename Releases, typename Stepped, typename Ended>
    void end_notes(PatternRow& cells, const EffectColumn& column, Releases&& releases, Stepped&& stepped,
                   Ended&& ended) {
        cut_.clear();
        for (int c = 0; c < channels_; ++c) {
            if (remaining_rows_[c] != 0 && --remaining_rows_[c] == 0) {
                const bool released = releases(c);
                if (!released || !stepped(c)) column.cut(cells[c], released);
                if (!released) cut_.insert(c);
                free_.insert(c);
                ended(c, released);
            }
        }
    }

    // A note of `rows` rows (at least 1) takes channel c in this row; its cell
    // holds a sample now, so it is no cut.
    void start(int c, uint16_t rows) {
        remaining_rows_[c] = rows;
        cut_.erase(c);
        free_.erase(c);
    }

    // The plain channel choice for a note of `duration` rows; -1 when every
    // channel's note has less than half of it to go. `tails` (free channels
    // whose note is in its release) go only once no silent channel is left,
    // the one `quietest(tails)` names first.
    template <typename Quietest>
    int plain_channel(uint16_t duration, ChannelSet tails, Quietest&& quietest) {
        // A note ends here: take the first such place.
        if (!cut_.empty()) return cut_.lowest();
        // The first free channel from start_channel_ on, round to the one before it.
        const ChannelSet silent = free_.without(tails);
        if (!silent.empty()) {
            const int c = silent.lowest_from(start_channel_);
            advance_start_channel();
            return c;
        }
        if (!tails.empty()) {
            const int c = quietest(tails);
            advance_start_channel();
            return c;
        }
        // Steal from the first note that still has at least half the new one's length to go.
        const uint16_t half = duration / 2;
        for (int c = 0; c < channels_; ++c) {
            if (remaining_rows_[c] >= half) {
                advance_start_channel();
                return c;
            }
        }
        return -1;
    }

private:
    void advance_start_channel() {
        if (++start_channel_ >= channels_) start_channel_ = 0;
    }

    const int channels_;
    std::array<uint16_t, kMaxChannels> remaining_rows_{};  // rows until the note ends; 0 = free
    // Kept with the remaining rows: the channels whose remaining rows are 0,
    // and those whose cell in this row is a note cut (EffectColumn::is_note_cut).
    ChannelSet free_;
    ChannelSet cut_;
    int start_channel_ = 0;  // 0-based, where the free scan begins
};

}  // namespace kervo
