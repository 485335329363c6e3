#include "arrange/pan_bend.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "arrange/channel_controls.h"
#include "timeline/pan.h"

namespace kervo {

void follow_pan_and_bend(Timeline& timeline, const RunSettings& settings, SlotTable& slots) {
    const ModuleTraits& traits = slots.traits;
    NotePlays& plays = timeline.plays;
    plays.placements.assign(plays.notes.size(), NotePlacement{});
    const PerformanceLog& log = timeline.performance;
    if (log.empty()) return;
    const uint32_t ticks_per_row = std::max<uint16_t>(timeline.ticks_per_row, 1);
    const bool pan = settings.pan != 0;
    const bool bend = settings.bend != 0;
    const bool vibrato = settings.vibrato != 0;
    std::array<ChannelControls, 16> controls{};

    // XM: how many notes of each instrument start at each pan, to give the
    // instrument the commonest. Only notes within the rows the module holds
    // count, so that the reader's bound on the rows it stores
    // (timeline.row_capacity) changes nothing.
    const bool instrument_pans = pan && traits.pan_per_note;
    std::vector<std::array<uint32_t, 256>> pan_counts(instrument_pans ? slots.instruments.size() : 0);
    const std::size_t counted_instruments = pan_counts.size();
    // The ticks of the rows the module holds: a row_tick below it is a row within them.
    const uint64_t module_ticks = uint64_t{traits.song_rows()} * ticks_per_row;

    // A tick at a time, as the gains: what a tick sets counts for the notes
    // that start on it, in whichever track or order it stands. A tick's
    // changes and notes are gathered, then settled when the next one begins.
    uint32_t tick = log[0].tick;
    uint32_t tick_row_tick = log[0].row_tick;
    unsigned pan_changed = 0;   // a bit per channel
    unsigned bend_changed = 0;
    unsigned modulation_changed = 0;
    std::vector<const PerformanceEvent*> starting;  // the tick's note-ons of notes that sound
    // What a note that starts on each channel takes: its pan and bend, the
    // bend's whole semitones, and where the channel's later changes begin.
    // Worked out again at the end of a tick that touched the channel's
    // controllers or wheel, with the tick's changes found by a bit search,
    // rather than for every note: on the benchmark's large.mid with the kits'
    // six keywords 7.7 M fewer instructions (7.1 M of them the bend and its
    // lround). Every channel starts at the centre, 0 cents.
    struct ChannelStart {
        uint8_t pan = kCentrePan;
        // The pan's position, for the XM instruments' counts: worked out for
        // each note, it cost 4.3 M instructions on large.mid as XM.
        uint8_t position = kCentrePosition;
        float bend = 0;
        long semitones = 0;
        uint32_t pan_begin = 0;
        uint32_t bend_begin = 0;
        uint8_t modulation = 0;
        uint32_t modulation_begin = 0;
    };
    std::array<ChannelStart, 16> starts{};
    unsigned bend_touched = 0;  // a bit per channel
    const auto settle_tick = [&] {
        for (unsigned rest = pan_changed | bend_touched | modulation_changed; rest != 0; rest &= rest - 1) {
            const int c = std::countr_zero(rest);
            ChannelStart& start = starts[static_cast<std::size_t>(c)];
            // The modulation wheel counts from its row, as pan does.
            if ((modulation_changed >> c & 1u) != 0) {
                start.modulation = controls[c].modulation();
                plays.modulations[c].push_back(ChannelModulation{tick_row_tick / ticks_per_row, start.modulation});
                start.modulation_begin = static_cast<uint32_t>(plays.modulations[c].size());
            }
            // A pan change counts from its row, as a volume change does; a
            // bend from the end of the row its tick lies in.
            if ((pan_changed >> c & 1u) != 0) {
                start.pan = controls[c].pan();
                start.position = pan_position(start.pan);
                plays.pans[c].push_back(ChannelPan{tick_row_tick / ticks_per_row, start.pan});
                start.pan_begin = static_cast<uint32_t>(plays.pans[c].size());
            }
            if ((bend_touched >> c & 1u) == 0) continue;
            const double cents = controls[c].bend_cents();
            start.bend = static_cast<float>(cents);
            start.semitones = std::lround(start.bend / 100.0);
            if ((bend_changed >> c & 1u) != 0) {
                plays.bends[c].push_back(ChannelBend{tick / ticks_per_row, start.bend});
                start.bend_begin = static_cast<uint32_t>(plays.bends[c].size());
            }
        }
        bend_touched = 0;
        pan_changed = bend_changed = modulation_changed = 0;
        for (const PerformanceEvent* entry : starting) {
            const NotePlay& play = plays.notes[entry->id];
            NotePlacement& placement = plays.placements[entry->id];
            const ChannelStart& start = starts[play.channel];
            if (pan) {
                placement.start_pan = start.pan;
                placement.pan_begin = start.pan_begin;
                const int instrument = entry->note->program;
                if (instrument_pans && instrument >= 0 && static_cast<std::size_t>(instrument) < counted_instruments &&
                    entry->row_tick < module_ticks)
                    ++pan_counts[static_cast<std::size_t>(instrument)][start.position];
            }
            if (play.drum) continue;
            if (vibrato) {
                placement.start_modulation = start.modulation;
                placement.modulation_begin = start.modulation_begin;
            }
            if (!bend) continue;
            placement.start_bend = start.bend;
            placement.bend_begin = start.bend_begin;
            // The whole semitones of the bend, where the range holds the note then.
            const long semitones = start.semitones;
            NoteEvent& event = *entry->note;
            const long moved = event.note + semitones;
            if (semitones != 0 && semitones >= -127 && semitones <= 127 && moved >= traits.pitch_low &&
                moved < traits.pitch_high) {
                event.note = static_cast<int16_t>(moved);
                placement.bend_semitones = static_cast<int8_t>(semitones);
            }
        }
        starting.clear();
    };
    log.for_each([&](const PerformanceEvent& entry) {
        if (entry.tick != tick) {
            settle_tick();
            tick = entry.tick;
            tick_row_tick = entry.row_tick;
        }
        ChannelControls& channel = controls[entry.channel];
        switch (entry.kind) {
        case PerformanceEvent::Kind::kControl: {
            const uint8_t before_pan = channel.pan();
            const uint8_t before_modulation = channel.modulation();
            const double before_bend = channel.bend_cents();
            if (entry.number == kControllerResetAll) {
                channel.reset_all();
            } else {
                channel.controller(entry.number, entry.value);
            }
            if (channel.pan() != before_pan) pan_changed |= pan ? 1u << entry.channel : 0u;
            if (channel.modulation() != before_modulation) modulation_changed |= vibrato ? 1u << entry.channel : 0u;
            if (channel.bend_cents() != before_bend) bend_changed |= bend ? 1u << entry.channel : 0u;
            bend_touched |= bend ? 1u << entry.channel : 0u;
            break;
        }
        case PerformanceEvent::Kind::kWheel: {
            const double before_bend = channel.bend_cents();
            channel.wheel(static_cast<uint16_t>(entry.number | (entry.value << 7)));
            if (channel.bend_cents() != before_bend) bend_changed |= bend ? 1u << entry.channel : 0u;
            bend_touched |= bend ? 1u << entry.channel : 0u;
            break;
        }
        case PerformanceEvent::Kind::kNoteOn:
            // A note that never ended, or was dropped, plays nothing.
            if (entry.id < plays.notes.size() && plays.notes[entry.id].plays) starting.push_back(&entry);
            break;
        case PerformanceEvent::Kind::kNoteOff: break;
        }
    });
    settle_tick();

    // Each XM instrument's pan: the position most of its notes start at, the
    // lower of two as common; the middle for an instrument without notes.
    for (std::size_t i = 0; i < pan_counts.size(); ++i) {
        const auto& count = pan_counts[i];
        const auto most = std::max_element(count.begin(), count.end());
        if (*most != 0) slots.instruments[i].pan = static_cast<uint8_t>(most - count.begin());
    }
}

}  // namespace kervo
