#include "arrange/note_play.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kervo {

namespace {

struct Sounding {
    NoteEvent* event;
    uint32_t end_row;   // the row of its cut
    double start_factor = 0;  // its channel's gain at its start
};

// The largest of many ranges of one list of numbers, each in logarithmic time:
// a tree of maxima over halves, quarters, ..., stored bottom row last.
class RangeMax {
public:
    explicit RangeMax(const std::vector<ChannelGain>& gains) : size_(gains.size()), tree_(2 * gains.size()) {
        for (std::size_t i = 0; i < size_; ++i) tree_[size_ + i] = gains[i].factor;
        for (std::size_t i = size_; i-- > 1;) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
    }

    // The largest factor of [begin, end); 0 for an empty range.
    double max(std::size_t begin, std::size_t end) const {
        double best = 0;
        for (begin += size_, end += size_; begin < end; begin /= 2, end /= 2) {
            if (begin & 1) best = std::max(best, tree_[begin++]);
            if (end & 1) best = std::max(best, tree_[--end]);
        }
        return best;
    }

private:
    std::size_t size_;
    std::vector<double> tree_;
};

// The first of gains[begin..) whose row is `row` or later, found by
// galloping from `begin`: a note mostly hears few of its channel's changes, so
// its cut lies near its start. With a binary search over the rest of the
// channel's changes, following large.mid's performance took 83 M
// instructions, with this (and the reserved list of notes) 66 M; tracks64.mid
// 78 M against 59 M (counted with callgrind). Rows fall back where a song's ticks
// wrap (the rows count them in 32 bits); such a channel keeps the binary
// search over the rest, whose probes decide where the cut lands, so that
// every song keeps its module.
std::size_t first_change_at(const std::vector<ChannelGain>& gains, bool rows_rise, std::size_t begin,
                            uint32_t row) {
    const auto before = [](const ChannelGain& gain, uint32_t r) { return gain.row < r; };
    if (!rows_rise) {
        return static_cast<std::size_t>(
            std::lower_bound(gains.begin() + static_cast<std::ptrdiff_t>(begin), gains.end(), row, before) -
            gains.begin());
    }
    std::size_t step = 1;
    std::size_t low = begin;  // every change before it lies before `row`
    std::size_t high = begin;
    while (high < gains.size() && gains[high].row < row) {
        low = high + 1;
        high += step;
        step *= 2;
    }
    const auto end = gains.begin() + static_cast<std::ptrdiff_t>(std::min(high, gains.size()));
    const auto found = std::lower_bound(gains.begin() + static_cast<std::ptrdiff_t>(low), end, row, before);
    return static_cast<std::size_t>(found - gains.begin());
}

}  // namespace

uint8_t volume_of_gain(double gain, double loudest) {
    if (!(loudest > 0)) return 1;
    // No note that sounds goes silent; nothing is louder than the loudest.
    // Clamped first, as rounding to the nearest (halves up) keeps 1 and
    // kMaxVolume and takes what lies below 1 or above kMaxVolume no nearer.
    const double volume = std::clamp(kMaxVolume * gain / loudest, 1.0, static_cast<double>(kMaxVolume));
    // Rounded by hand, as std::round would be: the whole part plus one when
    // the rest, exact for so small a number, is a half or more. Without the
    // call into the maths library following large.mid's performance took
    // 55 M instructions instead of 59 M (counted with callgrind).
    const auto whole = static_cast<uint8_t>(volume);
    return volume - whole >= 0.5 ? static_cast<uint8_t>(whole + 1) : whole;
}

void follow_performance(Timeline& timeline, const RunSettings& settings, double loudest_past_module) {
    NotePlays& plays = timeline.plays;
    plays = NotePlays{};
    const PerformanceLog& log = timeline.performance;
    if (log.empty()) return;
    const uint32_t ticks_per_row = std::max<uint16_t>(timeline.ticks_per_row, 1);
    const int drum_channel = static_cast<int8_t>(settings.drumch);
    const bool expression = settings.expression != 0;

    // Only notes that were ended hang in a row; of those, the dropped ones
    // play nothing. A note's play is filled at its note-on and counts from
    // its note-off on.
    plays.notes.resize(timeline.note_count);
    // The array's start and size and the sounding notes' count read once a
    // tick, not at every entry or note: following large.mid's performance
    // took 46.1 M instructions instead of 48.1 M (counted with callgrind).
    NotePlay* const play_of = plays.notes.data();
    const std::size_t note_total = plays.notes.size();

    std::vector<Sounding> notes;
    // At most one per note: reserved, so that the list is never copied to grow.
    if (expression) notes.reserve(timeline.note_count);
    ChannelLoudness loudness;

    // A tick at a time, so that controllers set on a note's own tick count for
    // its start, in whichever track or order they stand: a tick's changes and
    // notes are gathered, then settled when the next tick begins.
    uint32_t tick = log[0].tick;
    uint32_t tick_row = log[0].row_tick / ticks_per_row;
    unsigned changed = 0;  // a bit per channel
    std::size_t first_note = 0;
    const auto settle_tick = [&] {
        for (unsigned channel = 0; changed != 0; ++channel, changed >>= 1)
            if ((changed & 1u) != 0) plays.gains[channel].push_back(ChannelGain{tick_row, loudness.factor(channel)});
        // The notes of this tick start at the gain the whole tick leaves, and
        // hear only the changes after it.
        const std::size_t sounding = notes.size();
        for (std::size_t n = first_note; n < sounding; ++n) {
            NotePlay& play = play_of[notes[n].event->id];
            notes[n].start_factor = loudness.factor(play.channel);
            play.swell_begin = static_cast<uint32_t>(plays.gains[play.channel].size());
        }
        first_note = sounding;
    };
    log.for_each([&](const PerformanceEvent& entry) {
        if (expression && entry.tick != tick) {
            settle_tick();
            tick = entry.tick;
            tick_row = entry.row_tick / ticks_per_row;
        }
        const unsigned channel = entry.channel;
        if (entry.kind == PerformanceEvent::Kind::kControl) {
            if (loudness.controller(channel, entry.number, entry.value)) changed |= 1u << channel;
            return;
        }
        // The wheel is the bend's (pan_bend.cpp).
        if (entry.kind == PerformanceEvent::Kind::kWheel || entry.id >= note_total) return;
        NoteEvent* event = entry.note;
        if (event->note < 0) return;  // dropped by the analysis
        NotePlay& play = play_of[entry.id];
        if (entry.kind == PerformanceEvent::Kind::kNoteOff) {
            play.plays = true;
            return;
        }
        play.channel = entry.channel;
        play.key = entry.number;
        play.drum = static_cast<int>(entry.channel) == drum_channel;
        play.start_offset = static_cast<int32_t>(entry.tick - entry.row_tick);
        play.velocity_gain = gain_curve(entry.value);
        if (expression) {
            const uint32_t start_row = entry.row_tick / ticks_per_row;
            notes.push_back(Sounding{event, start_row + event->duration, 0});
        }
    });
    if (expression) settle_tick();
    if (!expression) return;

    // A note hears the changes of its channel up to the row of its cut.
    std::vector<RangeMax> maxima;
    maxima.reserve(plays.gains.size());
    std::array<bool, 16> rows_rise{};
    for (std::size_t channel = 0; channel < plays.gains.size(); ++channel) {
        const auto& gains = plays.gains[channel];
        maxima.emplace_back(gains);
        rows_rise[channel] = std::is_sorted(gains.begin(), gains.end(), [](const ChannelGain& a, const ChannelGain& b) {
            return a.row < b.row;
        });
    }
    double loudest = loudest_past_module;
    const SongTail* tail = timeline.tail.get();
    for (const Sounding& note : notes) {
        NotePlay& play = plays.notes[note.event->id];
        if (!play.plays) continue;  // never ended
        const auto& gains = plays.gains[play.channel];
        play.swell_end =
            static_cast<uint32_t>(first_change_at(gains, rows_rise[play.channel], play.swell_begin, note.end_row));
        double largest = std::max(note.start_factor, maxima[play.channel].max(play.swell_begin, play.swell_end));
        // A note that sounds on past the module's rows hears the changes there too.
        if (tail != nullptr) largest = std::max(largest, tail->gain_before(play.channel, note.end_row));
        loudest = std::max(loudest, play.velocity_gain * largest);
    }
    plays.loudest = loudest;
    for (const Sounding& note : notes) {
        const NotePlay& play = plays.notes[note.event->id];
        if (!play.plays) continue;
        note.event->velocity = volume_of_gain(play.velocity_gain * note.start_factor, loudest);
    }
}

}  // namespace kervo
