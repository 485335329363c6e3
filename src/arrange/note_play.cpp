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
    double velocity;    // curve(velocity)
    double start_gain = 0;
    std::vector<std::pair<uint32_t, double>> changes;  // (row, gain) while it sounds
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
    std::array<std::vector<std::size_t>, 16> sounding;  // per channel, indices into notes
    std::array<uint8_t, 16> volume;
    std::array<uint8_t, 16> expression_value;
    volume.fill(kResetVolume);
    expression_value.fill(kResetExpression);
    const auto gain = [&](unsigned channel, double velocity) {
        return velocity * curve(volume[channel]) * curve(expression_value[channel]);
    };

    // A tick at a time, so that controllers set on a note's own tick count for
    // its start, in whichever track or order they stand.
    for (std::size_t i = 0; i < log.size();) {
        std::size_t end = i;
        while (end < log.size() && log[end].tick == log[i].tick) ++end;
        std::array<bool, 16> changed{};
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
            plays.notes[event] = play;
            if (expression) {
                const uint32_t start_row = entry.row_tick / ticks_per_row;
                notes.push_back(Sounding{event, entry.tick, start_row + event->duration, curve(entry.value), 0, {}});
                sounding[channel].push_back(notes.size() - 1);
            }
        }
        if (expression) {
            const uint32_t row = log[i].row_tick / ticks_per_row;
            for (unsigned channel = 0; channel < 16; ++channel) {
                auto& list = sounding[channel];
                for (std::size_t n = 0; n < list.size();) {
                    Sounding& note = notes[list[n]];
                    if (note.tick == log[i].tick) {
                        note.start_gain = gain(channel, note.velocity);
                    } else if (note.end_row <= row) {
                        list[n] = list.back();  // ended: it hears no more changes
                        list.pop_back();
                        continue;
                    } else if (changed[channel]) {
                        note.changes.emplace_back(row, gain(channel, note.velocity));
                    }
                    ++n;
                }
            }
        }
        i = end;
    }
    if (!expression) return;

    double loudest = 0;
    for (const Sounding& note : notes) {
        loudest = std::max(loudest, note.start_gain);
        for (const auto& change : note.changes) loudest = std::max(loudest, change.second);
    }
    for (const Sounding& note : notes) {
        note.event->velocity = volume_of_gain(note.start_gain, loudest);
        NotePlay& play = plays.notes[note.event];
        play.swell_begin = static_cast<uint32_t>(plays.swells.size());
        uint8_t current = note.event->velocity;
        for (std::size_t c = 0; c < note.changes.size(); ++c) {
            // Of several changes in one row the last one holds.
            if (c + 1 < note.changes.size() && note.changes[c + 1].first == note.changes[c].first) continue;
            const uint8_t next = volume_of_gain(note.changes[c].second, loudest);
            if (next == current) continue;
            plays.swells.push_back(VolumeSwell{note.changes[c].first, next});
            current = next;
        }
        play.swell_end = static_cast<uint32_t>(plays.swells.size());
    }
}

}  // namespace kervo
