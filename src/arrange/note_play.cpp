#include "arrange/note_play.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace kervo {

namespace {

// General MIDI's reset values of the controllers that scale a note's loudness.
constexpr uint8_t kResetVolume = 100;
constexpr uint8_t kResetExpression = 127;

// A value of 0..127 as a factor of amplitude: General MIDI's square-law curve.
double curve(uint8_t value) {
    const double v = std::min<uint8_t>(value, 127) / 127.0;
    return v * v;
}

struct Sounding {
    NoteEvent* event;
    uint32_t tick;      // its note-on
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

}  // namespace

uint8_t volume_of_gain(double gain, double loudest) {
    if (!(loudest > 0)) return 1;
    const double volume = std::round(kMaxVolume * gain / loudest);
    // No note that sounds goes silent; nothing is louder than the loudest.
    return static_cast<uint8_t>(std::clamp(volume, 1.0, static_cast<double>(kMaxVolume)));
}

void follow_performance(Timeline& timeline, const RunSettings& settings) {
    NotePlays& plays = timeline.plays;
    plays = NotePlays{};
    const PerformanceLog& log = timeline.performance;
    if (log.empty()) return;
    const uint32_t ticks_per_row = std::max<uint16_t>(timeline.ticks_per_row, 1);
    const int drum_channel = static_cast<int8_t>(settings.drumch);
    const bool expression = settings.expression != 0;

    // Only notes that were ended hang in a row; of those, the dropped ones play nothing.
    std::unordered_set<const NoteEvent*> ended;
    for (const PerformanceEvent& entry : log)
        if (entry.kind == PerformanceEvent::Kind::kNoteOff) ended.insert(entry.note);

    std::vector<Sounding> notes;
    std::array<uint8_t, 16> volume;
    std::array<uint8_t, 16> expression_value;
    volume.fill(kResetVolume);
    expression_value.fill(kResetExpression);
    const auto factor = [&](unsigned channel) { return curve(volume[channel]) * curve(expression_value[channel]); };

    // A tick at a time, so that controllers set on a note's own tick count for
    // its start, in whichever track or order they stand.
    for (std::size_t i = 0; i < log.size();) {
        std::size_t end = i;
        while (end < log.size() && log[end].tick == log[i].tick) ++end;
        std::array<bool, 16> changed{};
        const std::size_t first_note = notes.size();
        for (std::size_t k = i; k < end; ++k) {
            const PerformanceEvent& entry = log[k];
            const unsigned channel = entry.channel;
            if (entry.kind == PerformanceEvent::Kind::kControl) {
                if (entry.number == kControllerVolume) {
                    volume[channel] = entry.value;
                    changed[channel] = true;
                } else if (entry.number == kControllerExpression) {
                    expression_value[channel] = entry.value;
                    changed[channel] = true;
                } else if (entry.number == kControllerResetAll) {
                    expression_value[channel] = kResetExpression;
                    changed[channel] = true;
                }
                continue;
            }
            if (entry.kind != PerformanceEvent::Kind::kNoteOn || !ended.count(entry.note)) continue;
            NoteEvent* event = entry.note;
            if (event->note < 0) continue;  // dropped by the analysis
            NotePlay play;
            play.channel = entry.channel;
            play.key = entry.number;
            play.drum = static_cast<int>(entry.channel) == drum_channel;
            play.start_offset = static_cast<int32_t>(entry.tick - entry.row_tick);
            play.velocity_gain = curve(entry.value);
            if (expression) {
                const uint32_t start_row = entry.row_tick / ticks_per_row;
                notes.push_back(Sounding{event, entry.tick, start_row + event->duration, 0});
            }
            plays.notes[event] = play;
        }
        if (!expression) {
            i = end;
            continue;
        }
        const uint32_t row = log[i].row_tick / ticks_per_row;
        for (unsigned channel = 0; channel < 16; ++channel)
            if (changed[channel]) plays.gains[channel].push_back(ChannelGain{row, factor(channel)});
        // The notes of this tick start at the gain the whole tick leaves, and
        // hear only the changes after it.
        for (std::size_t n = first_note; n < notes.size(); ++n) {
            NotePlay& play = plays.notes[notes[n].event];
            notes[n].start_factor = factor(play.channel);
            play.swell_begin = static_cast<uint32_t>(plays.gains[play.channel].size());
        }
        i = end;
    }
    if (!expression) return;

    // A note hears the changes of its channel up to the row of its cut.
    std::vector<RangeMax> maxima;
    maxima.reserve(plays.gains.size());
    for (const auto& gains : plays.gains) maxima.emplace_back(gains);
    double loudest = 0;
    for (const Sounding& note : notes) {
        NotePlay& play = plays.notes[note.event];
        const auto& gains = plays.gains[play.channel];
        const auto cut = std::lower_bound(gains.begin() + play.swell_begin, gains.end(), note.end_row,
                                          [](const ChannelGain& gain, uint32_t row) { return gain.row < row; });
        play.swell_end = static_cast<uint32_t>(cut - gains.begin());
        const double largest = std::max(note.start_factor, maxima[play.channel].max(play.swell_begin, play.swell_end));
        loudest = std::max(loudest, play.velocity_gain * largest);
    }
    plays.loudest = loudest;
    for (const Sounding& note : notes) {
        const NotePlay& play = plays.notes[note.event];
        note.event->velocity = volume_of_gain(play.velocity_gain * note.start_factor, loudest);
    }
}

}  // namespace kervo
