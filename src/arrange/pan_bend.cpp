#include "arrange/pan_bend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "arrange/channel_controls.h"
#include "timeline/pan.h"

namespace kervo {

namespace {

// A note that sounds, with the rows where it starts and where it is cut.
struct Starting {
    NoteEvent* event;
    NotePlay* play;
    uint32_t start_row;
    uint32_t end_row;
};

template <typename Change>
uint32_t first_at_or_after(const std::vector<Change>& changes, uint32_t begin, uint32_t row) {
    const auto at = std::lower_bound(changes.begin() + begin, changes.end(), row,
                                     [](const Change& change, uint32_t r) { return change.row < r; });
    return static_cast<uint32_t>(at - changes.begin());
}

// Each instrument's pan: the position most of its notes start at, the lower
// of two as common; the middle for an instrument without notes. Only notes
// within the rows the module holds count, so that the reader's bound on the
// rows it stores (timeline.row_capacity) changes nothing.
void choose_instrument_pans(const std::vector<Starting>& notes, SlotTable& slots) {
    const uint64_t rows = uint64_t{static_cast<uint32_t>(slots.traits.patterns)} *
                          static_cast<uint32_t>(slots.traits.rows_per_pattern);
    std::vector<std::array<uint32_t, 256>> counts(slots.instruments.size());
    for (const Starting& note : notes) {
        if (note.start_row >= rows) continue;
        const int instrument = note.event->program;
        if (instrument < 0 || static_cast<std::size_t>(instrument) >= counts.size()) continue;
        ++counts[static_cast<std::size_t>(instrument)][pan_position(note.play->start_pan)];
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const auto& count = counts[i];
        const auto most = std::max_element(count.begin(), count.end());
        if (*most != 0) slots.instruments[i].pan = static_cast<uint8_t>(most - count.begin());
    }
}

}  // namespace

void follow_pan_and_bend(Timeline& timeline, const RunSettings& settings, SlotTable& slots) {
    const ModuleTraits& traits = slots.traits;
    NotePlays& plays = timeline.plays;
    const PerformanceLog& log = timeline.performance;
    const uint32_t ticks_per_row = std::max<uint16_t>(timeline.ticks_per_row, 1);
    const bool pan = settings.pan != 0;
    const bool bend = settings.bend != 0;
    std::array<ChannelControls, 16> controls{};
    std::vector<Starting> notes;

    // A tick at a time, as the gains: what a tick sets counts for the notes
    // that start on it, in whichever track or order it stands.
    for (std::size_t i = 0; i < log.size();) {
        std::size_t end = i;
        while (end < log.size() && log[end].tick == log[i].tick) ++end;
        const uint32_t tick = log[i].tick;
        std::array<bool, 16> pan_changed{};
        std::array<bool, 16> bend_changed{};
        const std::size_t first_note = notes.size();
        for (std::size_t k = i; k < end; ++k) {
            const PerformanceEvent& entry = log[k];
            ChannelControls& channel = controls[entry.channel];
            switch (entry.kind) {
            case PerformanceEvent::Kind::kControl: {
                const uint8_t before_pan = channel.pan();
                const double before_bend = channel.bend_cents();
                if (entry.number == kControllerResetAll) {
                    channel.reset_all();
                } else {
                    channel.controller(entry.number, entry.value);
                }
                pan_changed[entry.channel] |= channel.pan() != before_pan;
                bend_changed[entry.channel] |= channel.bend_cents() != before_bend;
                break;
            }
            case PerformanceEvent::Kind::kWheel: {
                const double before_bend = channel.bend_cents();
                channel.wheel(static_cast<uint16_t>(entry.number | (entry.value << 7)));
                bend_changed[entry.channel] |= channel.bend_cents() != before_bend;
                break;
            }
            case PerformanceEvent::Kind::kNoteOn: {
                if (entry.id >= plays.notes.size() || !plays.notes[entry.id].plays) break;  // never ended, or dropped
                const uint32_t start_row = entry.row_tick / ticks_per_row;
                notes.push_back(Starting{entry.note, &plays.notes[entry.id], start_row, start_row + entry.note->duration});
                break;
            }
            case PerformanceEvent::Kind::kNoteOff: break;
            }
        }
        for (unsigned c = 0; c < 16; ++c) {
            // A pan change counts from its row, as a volume change does; a
            // bend from the end of the row its tick lies in.
            if (pan && pan_changed[c]) plays.pans[c].push_back(ChannelPan{log[i].row_tick / ticks_per_row, controls[c].pan()});
            if (bend && bend_changed[c])
                plays.bends[c].push_back(ChannelBend{tick / ticks_per_row, static_cast<float>(controls[c].bend_cents())});
        }
        for (std::size_t n = first_note; n < notes.size(); ++n) {
            const Starting& note = notes[n];
            NotePlay& play = *note.play;
            const ChannelControls& channel = controls[play.channel];
            if (pan) {
                play.start_pan = channel.pan();
                play.pan_begin = static_cast<uint32_t>(plays.pans[play.channel].size());
            }
            if (!bend || play.drum) continue;
            play.start_bend = static_cast<float>(channel.bend_cents());
            play.bend_begin = static_cast<uint32_t>(plays.bends[play.channel].size());
            // The whole semitones of the bend, where the range holds the note then.
            const long semitones = std::lround(play.start_bend / 100.0);
            const long moved = note.event->note + semitones;
            if (semitones != 0 && semitones >= -127 && semitones <= 127 && moved >= traits.pitch_low &&
                moved < traits.pitch_high) {
                note.event->note = static_cast<int16_t>(moved);
                play.bend_semitones = static_cast<int8_t>(semitones);
            }
        }
        i = end;
    }
    // A note hears the changes of its channel up to the row of its cut.
    for (const Starting& note : notes) {
        NotePlay& play = *note.play;
        if (pan) play.pan_end = first_at_or_after(plays.pans[play.channel], play.pan_begin, note.end_row);
        if (bend) play.bend_end = first_at_or_after(plays.bends[play.channel], play.bend_begin, note.end_row);
    }
    if (pan && traits.pan_per_note) choose_instrument_pans(notes, slots);
}

}  // namespace kervo
