#include "pattern/generator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "arrange/note_play.h"
#include "midi/midi_file.h"
#include "pattern/effect_column.h"
#include "pattern/pitch_slides.h"
#include "pattern/smart_channels.h"
#include "pattern/tempo.h"
#include "timeline/pan.h"
#include "timeline/song_clock.h"

namespace kervo {

namespace {

// The generator's position on the timeline: song row by song row, each timeline
// row handed out once, at the first song row at or after its time.
class TimelineCursor {
public:
    // The first call takes the timeline's first row, sets `more` and stands at
    // song row 0; every later call moves on one song row. Returns the events of
    // the timeline row due in that song row, or null when none is due. `more`
    // turns false in the call that hands out the last timeline row.
    const NoteEvent* next_row_events(const TimelineRow* first, bool& more) {
        if (!started_) {
            if (first == nullptr) return nullptr;
            started_ = true;
            more = true;
            row_number_ = 0;
            next_row_ = first;
        } else {
            ++row_number_;
        }
        if (next_row_ == nullptr) {
            more = false;
            return nullptr;
        }
        // A row whose time is not above the song row is due now: this also hands
        // out the end row, which may stand one row below the last real one.
        if (next_row_->time > row_number_) return nullptr;
        const NoteEvent* events = next_row_->events;
        next_row_ = next_row_->next;
        if (next_row_ == nullptr) more = false;
        return events;
    }
    const NoteEvent* next_row_events(bool& more) { return next_row_events(nullptr, more); }
    // The timeline rows not yet handed out.
    const TimelineRow* rest() const { return next_row_; }

private:
    const TimelineRow* next_row_ = nullptr;
    uint32_t row_number_ = 0;
    bool started_ = false;
};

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
    void insert(int channel) { bits_ |= uint32_t{1} << channel; }
    void erase(int channel) { bits_ &= ~(uint32_t{1} << channel); }
    void clear() { bits_ = 0; }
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


// A tempo in rows per minute as the generator uses it. 0 cannot be played (it
// comes from a tempo too slow for the file's resolution) and is taken as the
// slowest tempo, 1; tempos beyond 16 bits play as fast as a module can anyway.
uint16_t held_tempo(uint32_t rows_per_minute) {
    return static_cast<uint16_t>(std::clamp<uint32_t>(rows_per_minute, 1, 0xFFFF));
}

// A note length in rows. 0 (never produced by the analysis) is taken as one row
// so that every note is cut; lengths beyond 16 bits outlast the longest song
// a module holds and are held at 65535 rather than wrapped.
uint16_t held_rows(uint32_t rows) {
    return static_cast<uint16_t>(std::clamp<uint32_t>(rows, 1, 0xFFFF));
}

// The tempo the song plays at until its first tempo change: MIDI's default of
// 500000 microseconds per quarter note, in rows per minute. The MIDI reader
// fills it in; a timeline built some other way leaves it 0, and then it is
// worked out here with the same 32-bit steps as a Set Tempo event.
uint16_t starting_tempo(const Timeline& timeline) {
    if (timeline.default_tempo != 0) return timeline.default_tempo;
    return held_tempo(tempo_rows_per_minute(std::max<uint16_t>(timeline.ticks_per_row, 1), timeline.division,
                                            kMidiDefaultTempo));
}

// The notes with a sample to play among `events` and in the rows from `rows`
// on: those that the module leaves out when its patterns end there. Past the
// rows the reader stores, the analysis counts them (SongTail::playable_notes).
// `instruments` is the count of slots or instruments the module holds
// (ModuleTraits).
uint64_t playable_notes(const NoteEvent* events, const TimelineRow* rows, int instruments) {
    uint64_t count = 0;
    const auto count_row = [&count, instruments](const NoteEvent* event) {
        for (; event != nullptr; event = event->next)
            if (event->note >= 0 && event->program >= 0 && event->program < instruments) ++count;
    };
    count_row(events);
    for (; rows != nullptr; rows = rows->next) count_row(rows->events);
    return count;
}

class PatternGenerator {
public:
    PatternGenerator(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
                     uint16_t pattern_limit, PatternSink& sink, const Console& console)
        : timeline_(timeline),
          slots_(slots),
          settings_(settings),
          sink_(sink),
          console_(console),
          channels_(std::clamp<int>(settings.maxchan, 1, std::min(kMaxChannels, slots.traits.channels))),
          pattern_limit_(pattern_limit),
          pending_tempo_(starting_tempo(timeline)) {
        pattern_.channels = channels_;
        if (measures_starts_) clock_.emplace(timeline);
    }

    uint16_t run() {
        events_ = cursor_.next_row_events(timeline_.first, more_);
        // A timeline without rows still gives one silent pattern: a module
        // needs at least one.
        while (more_ || patterns_ == 0) {
            if (patterns_ >= pattern_limit_) {
                console_.emit_message("Warning -- Pattern limit " + std::to_string(pattern_limit_) +
                                      " reached. Aborting!");
                warn_of_notes_past_limit();
                break;
            }
            for (PatternRow& row : pattern_.rows) {
                generate_row();
                row = cells_;
            }
            sink_.put_pattern(pattern_);
            ++patterns_;
        }
        if (pan_ && slots_.traits.pan_table) sink_.put_start_pans(start_pans_);
        if (settings_.stats != 0)
            console_.out << " Number of dropped notes: " << dropped_notes_ << '\n';
        if (measures_starts_) {
            char line[96];
            std::snprintf(line, sizeof line, " Note start error after delays: mean %.1f ms, largest %.1f ms\n",
                          measured_ == 0 ? 0.0 : error_sum_ms_ / static_cast<double>(measured_), error_max_ms_);
            console_.out << line;
        }
        return patterns_;
    }

private:
    struct Voice;  // the note a channel plays, or played last
    // After the pattern limit's warning: how much of the song the module
    // holds, by the song's own clock, and the fraction that would hold it all.
    // Nothing when no note is left out.
    void warn_of_notes_past_limit() {
        // The next song row's notes are due but not played, unless delays
        // already placed them in the last row.
        // Past the rows the reader stored, the analysis has counted them.
        const uint64_t past_stored = timeline_.tail ? timeline_.tail->playable_notes : 0;
        const uint64_t left_out =
            playable_notes(events_, cursor_.rest(), slots_.traits.instruments) + past_stored - placed_early_.size();
        if (left_out == 0) return;
        const uint64_t ticks_per_row = std::max<uint16_t>(timeline_.ticks_per_row, 1);
        // A timeline made by hand has no end tick: its song ends with its last row.
        uint64_t end_tick = timeline_.end_tick;
        if (end_tick == 0) {
            for (const TimelineRow* row = cursor_.rest(); row != nullptr; row = row->next)
                end_tick = std::max(end_tick, row->time * ticks_per_row);
        }
        // The patterns hold every tick before the window of their first missing row.
        const uint64_t held_end =
            std::min(end_tick, uint64_t{pattern_limit_} * kRowsPerPattern * ticks_per_row - timeline_.half_row);
        const SongClock clock(timeline_);
        std::string advice;
        if (const std::optional<int16_t> fraction = fraction_holding(timeline_.division, end_tick, pattern_limit_)) {
            advice = settings_.fract_from_config ? "a \"fract " + fraction_text(*fraction) + "\" line"
                                                 : "-f" + fraction_text(*fraction);
        } else {
            advice = "no quantize fraction";
        }
        console_.emit_message("Warning -- The module holds " + minutes_and_seconds(clock.ms_at(held_end)) + " of " +
                              minutes_and_seconds(clock.ms_at(end_tick)) + ": " + notes_left_out(left_out) + "; " +
                              advice + " holds all of it");
    }

    void generate_row() {
        for (int c = 0; c < channels_; ++c) cells_[c] = ChannelCell{};
        cut_channels_.clear();
        for (int c = 0; c < channels_; ++c) {
            if (remaining_rows_[c] != 0 && --remaining_rows_[c] == 0) {
                column_.cut(cells_[c], releases(slots_, voices_[c].slot));
                cut_channels_.insert(c);
                free_channels_.insert(c);
                voices_[c].play = nullptr;
                voices_[c].free_since = song_row_;
            }
        }
        delays_.fill(Delay{});
        if (more_) {
            take_events(events_);
            events_ = cursor_.next_row_events(more_);
            if (settings_.delay != 0) take_early_notes(events_);
        }
        if (pending_tempo_ != 0) place_tempo();
        if (settings_.delay != 0) settle_delays();
        // With pan or bend, swells join their contest for the effect column.
        if (settings_.expression != 0 && !contests_) place_swells();
        if (contests_) settle_contests();
        if (measures_starts_) measure_starts();
        ++song_row_;
    }

    // Once the row's effects are settled: how far each note placed in it
    // starts from its note-on. Both are taken from the start of the note's own
    // row in the module, the note-on by the song's clock, the start by the
    // speed and BPM in force in the row as players play it (a speed or BPM
    // effect holds from the start of its row, a note delay of x starts the
    // note x ticks in), so that a module tempo a little off the song's, which
    // delays do not change, does not hide what they did.
    void measure_starts() {
        const double tick_ms = 2500.0 / std::max<uint16_t>(current_.bpm, 1);
        const double row_ms = current_.speed * tick_ms;
        const uint64_t ticks_per_row = std::max<uint16_t>(timeline_.ticks_per_row, 1);
        for (int c = 0; c < channels_; ++c) {
            StartCheck& check = starts_[c];
            if (!check.set) continue;
            check.set = false;
            const uint16_t effect = cells_[c].effect;
            const int delay = (effect & 0xFF0) == kNoteDelay ? (effect & 0x0F) : 0;
            const double start = row_ms_ + delay * tick_ms;
            const uint64_t row_tick = uint64_t{check.row} * ticks_per_row;
            const double row_start = row_ms_ + (check.row > song_row_ ? row_ms : 0.0);
            const double wanted = row_start + clock_->ms_at(check.midi_tick) - clock_->ms_at(row_tick);
            const double error = std::fabs(start - wanted);
            error_sum_ms_ += error;
            error_max_ms_ = std::max(error_max_ms_, error);
            ++measured_;
        }
        row_ms_ += row_ms;
    }

    void take_events(const NoteEvent* event) {
        // Several tempo changes in one row: the one in force at the end of the
        // row is the latest in the file, which stands first in the list.
        bool tempo_taken = false;
        arrivals_.clear();
        // Sorted to be looked up: a row may hold any number of notes.
        std::sort(placed_early_.begin(), placed_early_.end(), std::less<>{});
        for (; event != nullptr; event = event->next) {
            if (event->note == kTempoEvent) {
                if (!tempo_taken) pending_tempo_ = held_tempo(event->duration);
                tempo_taken = true;
            } else if (event->note >= 0) {
                // Dropped notes (and any other negative pitch) have nothing to play.
                if (std::binary_search(placed_early_.begin(), placed_early_.end(), event, std::less<>{})) continue;
                const NotePlay* play = follows_performance_ ? timeline_.plays.find(event) : nullptr;
                // A note-on after its row's time starts that many ticks late.
                const int32_t late = settings_.delay != 0 && play != nullptr ? std::max(play->start_offset, 0) : 0;
                arrive(*event, play, 0, static_cast<uint32_t>(late));
            }
        }
        placed_early_.clear();
        place_arrivals();
    }

    // The notes of the next row whose note-ons lie before its time go into
    // this row with the delay that starts them on time, unless that delay is
    // a whole row (then the next row starts them on time) or their volume
    // effect matters more (then they keep their row, as without delays).
    // Only where the format lets notes move (ModuleTraits::early_notes);
    // notes late in their own row lose nothing elsewhere.
    void take_early_notes(const NoteEvent* event) {
        if (!slots_.traits.early_notes) return;
        arrivals_.clear();
        const uint32_t ticks_per_row = std::max<uint16_t>(timeline_.ticks_per_row, 1);
        // This row's tempo change comes after its notes and may slow the speed:
        // a delay must fit the slower of the two, or settle_delays would drop
        // it and the note would start with this row, more than half a row early.
        int speed = current_.speed;
        if (pending_tempo_ != 0) speed = std::min<int>(speed, tempo_to_speed(pending_tempo_, current_.speed).speed);
        for (; event != nullptr; event = event->next) {
            if (event->note < 0 || !plays_instrument(event->program)) continue;
            const NotePlay* play = timeline_.plays.find(event);
            if (play == nullptr || play->start_offset >= 0) continue;
            const uint32_t into_row = ticks_per_row - static_cast<uint32_t>(-play->start_offset);
            const int ticks = delay_ticks(into_row, speed);
            if (ticks <= 0 || ticks >= speed) continue;
            if (!delay_wins(static_cast<uint32_t>(-play->start_offset), volume_effect(*event))) continue;
            placed_early_.push_back(event);
            arrive(*event, play, 1, into_row);
        }
        place_arrivals();
    }

    // A note of this row; with smartchan the row's notes are held back to be
    // given their channels together.
    void arrive(const NoteEvent& event, const NotePlay* play, uint16_t extra_rows, uint32_t late_ticks) {
        if (settings_.smartchan == 0) {
            place_note(event, play, extra_rows, late_ticks, -2);
            return;
        }
        arrivals_.push_back(Arrival{&event, play, extra_rows, late_ticks});
    }

    void place_arrivals() {
        if (arrivals_.empty()) return;
        std::array<ChannelVoice, kMaxChannels> voices{};
        for (int c = 0; c < channels_; ++c) {
            const Voice& v = voices_[c];
            ChannelVoice& out = voices[c];
            out.sounding = remaining_rows_[c] != 0;
            out.melodic = v.play == nullptr || !v.play->drum;
            out.key = v.key;
            // A volume that waits for its column still counts as the note's.
            out.volume = contests_ && v.pending_volume != 0 ? v.pending_volume : v.volume;
            out.age_rows = song_row_ - v.start_row;
            out.arrived_now = v.start_row == song_row_;
            out.last_midi_channel = v.midi_channel;
            out.last_slot = v.slot;
            out.free_since = v.free_since;
        }
        std::vector<ArrivingNote>& notes = arriving_;
        notes.clear();
        for (const Arrival& a : arrivals_) {
            ArrivingNote n;
            n.melodic = a.play == nullptr || !a.play->drum;
            n.key = a.play != nullptr ? a.play->key : a.event->note;
            n.volume = module_volume(a.event->velocity);
            n.midi_channel = a.play != nullptr ? a.play->channel : 0;
            n.slot = a.event->program;
            notes.push_back(n);
        }
        chosen_.resize(arrivals_.size());
        smart_.choose(std::span<const ChannelVoice>(voices.data(), static_cast<std::size_t>(channels_)), notes,
                      chosen_);
        for (std::size_t i = 0; i < arrivals_.size(); ++i) {
            const Arrival& a = arrivals_[i];
            place_note(*a.event, a.play, a.extra_rows, a.late_ticks, chosen_[i]);
        }
        arrivals_.clear();
    }

    // Whether the program byte of an analysed note names an instrument (or
    // slot) the module can hold.
    bool plays_instrument(int program) const { return program >= 0 && program < slots_.traits.instruments; }

    // The default volume of a slot; 0 for a number that names no slot. Every
    // sample of a keymap instrument starts at full volume.
    int default_volume(int slot) const {
        if (slots_.traits.keymaps) return plays_instrument(slot) ? kMaxVolume : 0;
        if (slot < 0 || slot >= kSlotCount) return 0;
        return slots_.slots[static_cast<std::size_t>(slot)].default_volume;
    }

    int find_channel(uint16_t duration) {
        // A note ends here: take the first such place.
        if (!cut_channels_.empty()) return cut_channels_.lowest();
        // The first free channel from start_channel_ on, round to the one before it.
        if (!free_channels_.empty()) {
            const int c = free_channels_.lowest_from(start_channel_);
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

    void advance_start_channel() {
        if (++start_channel_ >= channels_) start_channel_ = 0;
    }

    // The volume effect a note starts with: 0 at its sample's default volume,
    // and always where the format has a volume column.
    uint16_t volume_effect(const NoteEvent& event) const {
        return column_.volume_effect(module_volume(event.velocity), default_volume(event.program));
    }

    // Tracker ticks into the row for MIDI ticks into it, at the speed in force.
    int delay_ticks(uint32_t midi_ticks) const { return delay_ticks(midi_ticks, current_.speed); }
    int delay_ticks(uint32_t midi_ticks, int speed) const {
        const double rows = static_cast<double>(midi_ticks) / std::max<uint16_t>(timeline_.ticks_per_row, 1);
        return static_cast<int>(std::lround(rows * speed));
    }

    // Milliseconds of `midi_ticks` at the speed and BPM in force.
    double ticks_ms(uint32_t midi_ticks) const {
        const double row_ms = current_.speed * 2500.0 / std::max<uint16_t>(current_.bpm, 1);
        return row_ms * midi_ticks / std::max<uint16_t>(timeline_.ticks_per_row, 1);
    }

    // Whether a note's delay is worth its volume effect (EffectColumn): the
    // start error of `error_ticks` MIDI ticks at the tempo in force.
    bool delay_wins(uint32_t error_ticks, uint16_t volume) const {
        if (volume == 0) return true;
        return EffectColumn::delay_beats_volume(ticks_ms(error_ticks), volume);
    }

    // `channel`: -2 to find one the plain way, -1 for a note that gives way
    // (smartchan), else the channel chosen for it.
    void place_note(const NoteEvent& event, const NotePlay* play, uint16_t extra_rows, uint32_t late_ticks,
                    int channel) {
        // A slot number out of range (malformed input) names no sample to play.
        if (!plays_instrument(event.program)) return;
        const uint16_t duration = held_rows(uint32_t{held_rows(event.duration)} + extra_rows);
        const int c = channel == -2 ? find_channel(held_rows(event.duration)) : channel;
        if (c < 0) {
            ++dropped_notes_;
            return;
        }
        ChannelCell& cell = cells_[c];
        if (settings_.stats != 0 && cell.pitch != 0) ++dropped_notes_;  // overwritten in its own row
        cell.sample_number = static_cast<uint16_t>(event.program + 1);
        cell.pitch = static_cast<uint16_t>(event.note);
        cell.effect = volume_effect(event);
        cell.volume = column_.volume_entry(module_volume(event.velocity), default_volume(event.program));
        if (late_ticks != 0) {
            const int ticks = delay_ticks(late_ticks);
            if (ticks > 0 && (extra_rows != 0 || delay_wins(late_ticks, cell.effect))) {
                delays_[c] = Delay{late_ticks, cell.effect, extra_rows != 0};
                cell.effect = static_cast<uint16_t>(kNoteDelay + std::min(ticks, 15));
            }
        }
        remaining_rows_[c] = duration;  // at least 1: the channel is taken
        cut_channels_.erase(c);  // it holds a sample now
        free_channels_.erase(c);
        Voice& voice = voices_[c];
        voice.play = play;
        voice.key = play != nullptr ? play->key : event.note;
        voice.volume = module_volume(event.velocity);
        voice.start_row = song_row_;
        voice.midi_channel = play != nullptr ? play->channel : 0;
        voice.slot = event.program;
        voice.swell_next = play != nullptr ? play->swell_begin : 0;
        voice.swell_end = play != nullptr ? play->swell_end : 0;
        voice.pending_volume = 0;
        if (contests_) start_pan_and_pitch(c, event, play);
        if (measures_starts_ && play != nullptr) {
            // The row the note belongs to: the next one for a note placed early.
            const uint32_t row = song_row_ + extra_rows;
            const int64_t tick = int64_t{row} * std::max<uint16_t>(timeline_.ticks_per_row, 1) + play->start_offset;
            starts_[c] = StartCheck{true, row, static_cast<uint64_t>(std::max<int64_t>(tick, 0))};
        }
    }

    // Once the row's speed is known: each delay in tracker ticks at that
    // speed. A delay the tempo effect took is lost; the note starts with the row.
    void settle_delays() {
        for (int c = 0; c < channels_; ++c) {
            const Delay& delay = delays_[c];
            if (delay.late_ticks == 0 || (cells_[c].effect & 0xFF0) != kNoteDelay) continue;
            // A delay of the whole row or more would keep the note from sounding at all.
            const int ticks = std::min({delay_ticks(delay.late_ticks), current_.speed - 1, 15});
            cells_[c].effect = ticks > 0 ? static_cast<uint16_t>(kNoteDelay + ticks) : delay.displaced;
        }
    }

    // Volume changes of sounding notes, each in the row of its change or, when
    // that row's effect column is taken, the next one that is free.
    void place_swells() {
        const NotePlays& plays = timeline_.plays;
        for (int c = 0; c < channels_; ++c) {
            Voice& voice = voices_[c];
            if (voice.play == nullptr || remaining_rows_[c] == 0) continue;
            take_swells(voice, plays);
            if (voice.pending_volume == 0 || !column_.swell_column_free(cells_[c])) continue;
            if (voice.pending_volume != voice.volume) {
                column_.place_swell(cells_[c], voice.pending_volume);
                voice.volume = voice.pending_volume;
            }
            voice.pending_volume = 0;
        }
    }

    // The volume a sounding note's swells ask for up to this row, kept until
    // it finds a free column: of several changes the last one holds.
    void take_swells(Voice& voice, const NotePlays& plays) const {
        const std::vector<ChannelGain>& gains = plays.gains[voice.play->channel];
        const ChannelGain* last = nullptr;
        while (voice.swell_next < voice.swell_end && gains[voice.swell_next].row <= song_row_)
            last = &gains[voice.swell_next++];
        if (last != nullptr)
            voice.pending_volume = volume_of_gain(voice.play->velocity_gain * last->factor, plays.loudest);
    }

    // ---- with `pan` and `bend`

    // A note's pan and pitch as it starts on channel c.
    void start_pan_and_pitch(int c, const NoteEvent& event, const NotePlay* play) {
        Voice& voice = voices_[c];
        const ModuleTraits& traits = slots_.traits;
        const NotePlacement* placement = play != nullptr && event.id < timeline_.plays.placements.size()
                                             ? &timeline_.plays.placements[event.id]
                                             : nullptr;
        voice.pans = pan_ && placement != nullptr;
        if (voice.pans) {
            voice.wanted_pan = pan_position(placement->start_pan);
            voice.pan_next = placement->pan_begin;
            // XM: the note starts at its instrument's pan.
            if (traits.pan_per_note)
                channel_pan_[c] = traits.keymaps && plays_instrument(event.program)
                                      ? slots_.instruments[static_cast<std::size_t>(event.program)].pan
                                      : kCentrePosition;
            // MTM: a channel's first note sets the header's pan for it.
            if (traits.pan_table && !channel_used_[c]) {
                start_pans_[c] = static_cast<int16_t>(extended_step(voice.wanted_pan));
                channel_pan_[c] = extended_position(static_cast<uint8_t>(start_pans_[c]));
            }
        }
        channel_used_[c] = true;
        voice.bends = bend_ && placement != nullptr && !play->drum && !stays_unbent(*placement, *play, event.note);
        if (voice.bends) {
            voice.bend = placement->start_bend;
            voice.bend_semitones = placement->bend_semitones;
            voice.bend_next = placement->bend_begin;
            voice.pitch = event.note;
            voice.sample_finetune = traits.keymaps ? 0 : slot_finetune(event.program);
            voice.position =
                traits.pitch_units == PitchUnits::kLinear ? 0 : amiga_period(event.note, voice.sample_finetune);
            voice.plain_position = voice.position;
        }
    }

    // Whether a note plays at its plain pitch to its end: it starts unbent,
    // its channel's wheel never moves again, and its pitch lies within the
    // ones pitch_target keeps to, so that every row's target would be the
    // note's own pitch, which needs no effect. Such a note is not aimed row
    // by row: on the benchmark's large.mid with the kits' six keywords, whose
    // wheels move on four channels of sixteen, 466.3 M instructions instead
    // of 469.4 M.
    bool stays_unbent(const NotePlacement& placement, const NotePlay& play, int pitch) const {
        if (placement.start_bend != 0 || placement.bend_semitones != 0) return false;
        if (placement.bend_begin < timeline_.plays.bends[play.channel].size()) return false;
        const auto [low, high] = aimed_pitches();
        return pitch >= low && pitch <= high;
    }

    // The lowest and highest module pitch a bent note is aimed within.
    std::pair<int, int> aimed_pitches() const {
        const ModuleTraits& traits = slots_.traits;
        if (traits.pitch_units == PitchUnits::kLinear) return {traits.pitch_low, traits.pitch_high - 1};
        return {kExtendedPitchLow, kExtendedPitchHigh - 1};
    }

    // A slot's finetune in eighths of a semitone, as its sample header holds it.
    int slot_finetune(int slot) const {
        if (slot < 0 || slot >= kSlotCount) return 0;
        const Instrument* instrument = slots_.slots[static_cast<std::size_t>(slot)].instrument;
        if (instrument == nullptr) return 0;
        const int nibble = instrument->finetune & 0x0F;
        return nibble < 8 ? nibble : nibble - 16;
    }

    // Where a sounding note should stand at the end of this row, as a position
    // of the format's pan (timeline/pan.h).
    uint8_t wanted_pan(Voice& voice) const {
        const std::vector<ChannelPan>& pans = timeline_.plays.pans[voice.play->channel];
        // The changes after the note's cut never reach it: its voice ends there.
        while (voice.pan_next < pans.size() && pans[voice.pan_next].row <= song_row_)
            voice.wanted_pan = pan_position(pans[voice.pan_next++].pan);
        return voice.wanted_pan;
    }

    // The position a sounding note should reach by the end of this row, in
    // the format's pitch units, kept within the pitches the format notes.
    double pitch_target(Voice& voice) const {
        const std::vector<ChannelBend>& bends = timeline_.plays.bends[voice.play->channel];
        while (voice.bend_next < bends.size() && bends[voice.bend_next].row <= song_row_)
            voice.bend = bends[voice.bend_next++].cents;
        const bool linear = slots_.traits.pitch_units == PitchUnits::kLinear;
        const auto [low, high] = aimed_pitches();
        const double cents = std::clamp(static_cast<double>(voice.bend) - 100.0 * voice.bend_semitones,
                                        100.0 * (low - voice.pitch), 100.0 * (high - voice.pitch));
        if (linear) return cents * 64.0 / 100.0;
        // Unbent, the plain period itself, as exp2(-0) = 1 would give it.
        if (cents == 0) return voice.plain_position;
        return voice.plain_position * std::exp2(-cents / 1200.0);
    }

    // EffectColumn::volume_loss, worked out once for each pair of volumes
    // 0..64 the contests meet rather than with a log10 for every contested
    // volume: on the benchmark's large.mid with the kits' six keywords
    // 470.9 M instructions instead of 474.8 M. A loss is never NaN, which
    // marks a pair not yet met.
    double contested_volume_loss(int volume, int instead) {
        if (volume < 0 || volume > kMaxVolume || instead < 0 || instead > kMaxVolume || volume_losses_.empty())
            return EffectColumn::volume_loss(volume, instead);
        double& loss = volume_losses_[static_cast<std::size_t>(volume * (kMaxVolume + 1) + instead)];
        if (std::isnan(loss)) loss = EffectColumn::volume_loss(volume, instead);
        return loss;
    }

    // What the cell's effect column loses if a pan or pitch effect takes it.
    double held_loss(int c) {
        const ChannelCell& cell = cells_[c];
        if (cell.effect == 0) return 0;
        if (column_.is_note_cut(cell) || (cell.effect & 0xF00) == kSetSpeedOrBpm) return EffectColumn::kNeverGivesWay;
        if ((cell.effect & 0xFF0) == kNoteDelay) {
            const Delay& delay = delays_[c];
            // A note moved a row earlier would start a row early without it.
            if (delay.early) return EffectColumn::kNeverGivesWay;
            return ticks_ms(delay.late_ticks);
        }
        if ((cell.effect & 0xF00) == kSetVolume && cell.sample_number != 0)
            return contested_volume_loss(cell.effect & 0xFF, default_volume(cell.sample_number - 1));
        return EffectColumn::kNeverGivesWay;
    }

    // What a cell loses to a pan or pitch effect waits: its note's volume as
    // a swell; a delay is lost (the note starts with its row), and the volume
    // it took the place of waits instead.
    void displace(int c) {
        ChannelCell& cell = cells_[c];
        Voice& voice = voices_[c];
        uint16_t volume_effect = cell.effect;
        if ((cell.effect & 0xFF0) == kNoteDelay) volume_effect = delays_[c].displaced;
        if ((volume_effect & 0xF00) == kSetVolume && (volume_effect & 0xFF) != 0 && cell.sample_number != 0) {
            voice.pending_volume = static_cast<uint8_t>(volume_effect & 0xFF);
            voice.volume = default_volume(cell.sample_number - 1);
        }
        cell.effect = 0;
    }

    // Each sounding note's swell, pan and pitch against what its cell's
    // effect column already holds, decided by EffectColumn::contest.
    void settle_contests() {
        const NotePlays& plays = timeline_.plays;
        const ModuleTraits& traits = slots_.traits;
        const bool linear = traits.pitch_units == PitchUnits::kLinear;
        for (int c = 0; c < channels_; ++c) {
            Voice& voice = voices_[c];
            if (voice.play == nullptr || remaining_rows_[c] == 0) continue;
            ChannelCell& cell = cells_[c];
            double swell_loss = 0;
            // A volume waits here for its column: a swell, or a note's volume
            // that its pan or pitch took the place of.
            if (settings_.expression != 0) take_swells(voice, plays);
            if (voice.pending_volume == voice.volume) voice.pending_volume = 0;
            if (voice.pending_volume != 0) {
                if (column_.volume_column()) {
                    // XM: its own column, no contest.
                    if (column_.place_swell(cell, voice.pending_volume)) {
                        voice.volume = voice.pending_volume;
                        voice.pending_volume = 0;
                    }
                } else {
                    swell_loss = contested_volume_loss(voice.pending_volume, voice.volume);
                }
            }
            uint16_t pan_effect = 0;
            uint8_t pan_reached = 0;
            double pan_loss = 0;
            if (voice.pans) {
                const uint8_t wanted = wanted_pan(voice);
                const int now = channel_pan_[c];
                const uint8_t step = extended_step(wanted);
                pan_reached = traits.pan_per_note ? wanted : extended_position(step);
                pan_effect = static_cast<uint16_t>(traits.pan_per_note ? kFullPan + wanted : kExtendedPan + step);
                if (now == pan_reached) {
                    pan_effect = 0;
                    // Only the note's own effects move its channel's pan while
                    // it sounds, so once it stands where the last change of
                    // the channel puts it, no later row of it needs a look:
                    // 0.3 % to 0.6 % of the instructions of the planetblupi
                    // songs with the bundled kit, whose notes are long.
                    if (voice.pan_next >= timeline_.plays.pans[voice.play->channel].size()) voice.pans = false;
                } else if (column_.volume_column() && cell.volume == 0 &&
                           std::abs(column_position(column_step(wanted)) - wanted) <= 8) {
                    // XM: the volume column's Cx, free and as near as half its step.
                    cell.volume = static_cast<uint8_t>(kColumnPan + column_step(wanted));
                    channel_pan_[c] = column_position(column_step(wanted));
                    pan_effect = 0;
                } else {
                    // A channel where no effect has set the pan yet plays it where its player puts it.
                    pan_loss = EffectColumn::pan_loss(now < 0 ? 128 : std::abs(now - pan_reached));
                }
            }
            SlideChoice slide;
            double pitch_loss = 0;
            if (voice.bends) {
                const double target = pitch_target(voice);
                // A period on its target is 0 cents from it, as log2(1) = 0
                // would say. With the unbent target above it spares the exp2
                // and log2 of every row of an unbent note: on the benchmark's
                // large.mid with the kits' six keywords 469.4 M instructions
                // instead of 470.9 M.
                const double from = std::max(voice.position, 1);
                const SlideChoice stay{0, voice.position,
                                       linear          ? std::fabs(target - voice.position) * 100.0 / 64.0
                                       : target == from ? 0.0
                                                        : std::fabs(period_cents(from, target))};
                if (stay.error_cents > kPitchTolerance) {
                    slide = choose_slide(traits.pitch_units, voice.position, target, current_.speed);
                    // MOD: a note's own cell finetunes it instead where that
                    // comes as near, as trackers note a bent start.
                    if (traits.finetune_effect && voice.start_row == song_row_ && cell.pitch != 0) {
                        const SlideChoice fine = choose_finetune(voice.pitch, voice.sample_finetune, target);
                        if (fine.effect != 0 && fine.error_cents <= slide.error_cents + 1e-9) slide = fine;
                    }
                    if (slide.effect != 0 && slide.error_cents < stay.error_cents)
                        pitch_loss = EffectColumn::pitch_loss(stay.error_cents - slide.error_cents);
                }
            }
            if (swell_loss == 0 && pan_loss == 0 && pitch_loss == 0) continue;
            const bool holds = cell.effect != 0;
            const EffectColumn::Winner winner = EffectColumn::contest(holds, held_loss(c), swell_loss, pan_loss, pitch_loss);
            // XM: a pan that lost the effect column takes the volume column's
            // nearest Cx where that is free.
            if (pan_loss > 0 && winner != EffectColumn::Winner::kPan && column_.volume_column() && cell.volume == 0) {
                cell.volume = static_cast<uint8_t>(kColumnPan + column_step(voice.wanted_pan));
                channel_pan_[c] = column_position(column_step(voice.wanted_pan));
            }
            switch (winner) {
            case EffectColumn::Winner::kHeld: break;
            case EffectColumn::Winner::kSwell:
                column_.place_swell(cell, voice.pending_volume);
                voice.volume = voice.pending_volume;
                voice.pending_volume = 0;
                break;
            case EffectColumn::Winner::kPan:
                displace(c);
                cell.effect = pan_effect;
                channel_pan_[c] = pan_reached;
                break;
            case EffectColumn::Winner::kPitch:
                displace(c);
                cell.effect = slide.effect;
                voice.position = slide.position;
                break;
            }
        }
    }

    // With pan or bend: a free column of a channel where no note sounds,
    // whose pan and pitch need no effect, before any other free one.
    int quiet_free_column() const {
        for (int c = 0; c < channels_; ++c)
            if (cells_[c].effect == 0 && remaining_rows_[c] == 0) return c;
        return free_column(-1);
    }

    int free_column(int other_than) const {
        for (int c = 0; c < channels_; ++c)
            if (c != other_than && cells_[c].effect == 0) return c;
        return -1;
    }

    // With every cell holding an effect: the one that loses least gives it
    // up (EffectColumn::yield_cost); -1 when only cuts remain.
    int least_volume_column() const {
        int best = -1;
        int best_difference = 0;
        for (int c = 0; c < channels_; ++c) {
            const ChannelCell& cell = cells_[c];
            const int difference = column_.yield_cost(cell, default_volume(cell.sample_number - 1));
            if (difference < 0) continue;
            if (best < 0 || difference < best_difference) {
                best = c;
                best_difference = difference;
            }
        }
        return best;
    }

    void place_tempo() {
        const SpeedBpm wanted = tempo_to_speed(pending_tempo_, current_.speed);
        if (wanted == current_) {
            pending_tempo_ = 0;
            return;
        }
        int first = contests_ ? quiet_free_column() : free_column(-1);
        if (first < 0) first = least_volume_column();
        // A row of nothing but note cuts cannot carry the change: it stays
        // pending for the next row, one row late rather than a note left ringing.
        if (first < 0) return;
        pending_tempo_ = 0;
        uint16_t& effect = cells_[first].effect;
        if (wanted.speed == current_.speed) {
            effect = static_cast<uint16_t>(kSetSpeedOrBpm + wanted.bpm);
            current_.bpm = wanted.bpm;
            return;
        }
        if (wanted.bpm == current_.bpm) {
            effect = static_cast<uint16_t>(kSetSpeedOrBpm + wanted.speed);
            current_.speed = wanted.speed;
            return;
        }
        const int second = free_column(first);
        if (second >= 0) {
            effect = static_cast<uint16_t>(kSetSpeedOrBpm + wanted.speed);
            cells_[second].effect = static_cast<uint16_t>(kSetSpeedOrBpm + wanted.bpm);
            current_ = wanted;
            return;
        }
        // One column for both: first the BPM that gives the new rows per minute
        // at the unchanged speed, then, if no BPM can, the speed at the unchanged BPM.
        uint32_t bpm = uint32_t{wanted.bpm} * current_.speed / std::max<uint16_t>(wanted.speed, 1);
        if (bpm >= 256 && bpm <= 280) bpm = 255;
        if (bpm >= 30 && bpm <= 32) bpm = 33;
        if (bpm >= 33 && bpm <= 255) {
            effect = static_cast<uint16_t>(kSetSpeedOrBpm + bpm);
            current_.bpm = static_cast<uint16_t>(bpm);
            return;
        }
        const uint32_t speed = std::clamp<uint32_t>(
            uint32_t{wanted.speed} * current_.bpm / std::max<uint16_t>(wanted.bpm, 1), 1, 32);
        effect = static_cast<uint16_t>(kSetSpeedOrBpm + speed);
        current_.speed = static_cast<uint16_t>(speed);
    }

    const Timeline& timeline_;
    const SlotTable& slots_;
    const RunSettings& settings_;
    PatternSink& sink_;
    const Console& console_;
    const int channels_;
    const uint16_t pattern_limit_;
    const EffectColumn column_{slots_.traits};

    TimelineCursor cursor_;
    const NoteEvent* events_ = nullptr;  // of the song row about to be generated
    bool more_ = false;
    PatternRow cells_{};  // of the row being generated
    std::array<uint16_t, kMaxChannels> remaining_rows_{};  // rows until the note ends; 0 = free
    // Kept with the cells and remaining rows: the channels whose remaining rows
    // are 0, and those whose cell in this row is a note cut (is_note_cut).
    ChannelSet free_channels_ = ChannelSet::first(channels_);
    ChannelSet cut_channels_;
    int start_channel_ = 0;                                // 0-based, where the free scan begins
    SpeedBpm current_{6, 125};                             // a tracker's defaults at song start
    uint16_t pending_tempo_;                               // rows per minute; 0 = none pending
    uint32_t dropped_notes_ = 0;
    uint16_t patterns_ = 0;
    Pattern pattern_;  // of the pattern being generated

    // What the keywords that follow the MIDI file more closely keep.
    static constexpr uint16_t kNoteDelay = EffectColumn::kNoteDelay;
    const bool follows_performance_ = settings_.follows_performance();
    // With `pan` or `bend`: each channel's pan as the players have it (a
    // position, timeline/pan.h; -1 before any effect set it), the MTM header's
    // pan for each channel (-1 for the format's own), and the channels a note
    // has played on.
    const bool pan_ = settings_.pan != 0;
    const bool bend_ = settings_.bend != 0;
    const bool contests_ = pan_ || bend_;
    // A pitch this near its bend stays as it is: no effect mends less.
    static constexpr double kPitchTolerance = 5.0;  // cents
    std::array<int16_t, kMaxChannels> channel_pan_ = filled(-1);
    std::array<int16_t, kMaxChannels> start_pans_ = filled(-1);
    std::array<bool, kMaxChannels> channel_used_{};
    // With `pan` or `bend`: EffectColumn::volume_loss of each pair of module
    // volumes, as contested_volume_loss has met it; NaN for one not yet met.
    std::vector<double> volume_losses_ =
        std::vector<double>(contests_ ? (kMaxVolume + 1) * (kMaxVolume + 1) : 0,
                            std::numeric_limits<double>::quiet_NaN());
    static constexpr std::array<int16_t, kMaxChannels> filled(int16_t value) {
        std::array<int16_t, kMaxChannels> values{};
        values.fill(value);
        return values;
    }
    uint32_t song_row_ = 0;
    struct Voice {  // the note a channel plays, or played last
        const NotePlay* play = nullptr;  // null once it has ended, or without a performance log
        int key = 0;
        int volume = 0;
        uint32_t start_row = 0;
        int midi_channel = -1;
        int slot = -1;
        uint32_t free_since = 0;
        uint32_t swell_next = 0;  // its swells still to come
        uint32_t swell_end = 0;
        uint8_t pending_volume = 0;  // a swell waiting for a free effect column; 0 none
        // With `pan`: where the note should stand (timeline/pan.h), and its
        // channel's changes still to come.
        bool pans = false;
        uint8_t wanted_pan = kCentrePosition;
        uint32_t pan_next = 0;
        // With `bend`: its bend in cents, the semitones its pitch took of it,
        // the changes still to come, and where its pitch stands in the
        // format's units (an Amiga period, or 1/64 semitones above its plain
        // pitch in XM).
        bool bends = false;
        float bend = 0;
        int bend_semitones = 0;
        uint32_t bend_next = 0;
        int pitch = 0;             // its module pitch
        int sample_finetune = 0;   // MOD, MTM: its sample's, in eighths of a semitone
        int32_t position = 0;
        int32_t plain_position = 0;  // at its plain pitch
    };
    std::array<Voice, kMaxChannels> voices_{};
    struct Delay {  // a note of this row that starts late
        uint32_t late_ticks = 0;  // MIDI ticks into the row; 0 none
        uint16_t displaced = 0;   // the volume effect the delay took the place of
        bool early = false;       // the note belongs to the next row
    };
    std::array<Delay, kMaxChannels> delays_{};
    std::vector<const NoteEvent*> placed_early_;  // notes of the next row placed in this one
    struct Arrival {
        const NoteEvent* event;
        const NotePlay* play;
        uint16_t extra_rows;
        uint32_t late_ticks;
    };
    std::vector<Arrival> arrivals_;  // with smartchan: the notes of this row, given channels together

    // With -s and `delay`: how far the notes start from their note-ons.
    const bool measures_starts_ = settings_.stats != 0 && settings_.delay != 0;
    std::optional<SongClock> clock_;  // only when measuring
    struct StartCheck {  // a note placed in this row, to be measured at its end
        bool set = false;
        uint32_t row = 0;        // the song row of the note's timeline row
        uint64_t midi_tick = 0;  // its note-on
    };
    std::array<StartCheck, kMaxChannels> starts_{};
    double row_ms_ = 0;  // the module's time at the start of this row
    double error_sum_ms_ = 0;
    double error_max_ms_ = 0;
    uint64_t measured_ = 0;
    // The channel choice's working space, kept from row to row.
    SmartChannels smart_;
    std::vector<ArrivingNote> arriving_;
    std::vector<int> chosen_;
};

}  // namespace

uint16_t generate_patterns(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
                           uint16_t pattern_limit, PatternSink& sink, const Console& console) {
    PatternGenerator generator(timeline, slots, settings, pattern_limit, sink, console);
    return generator.run();
}

std::optional<int16_t> fraction_holding(int16_t division, uint64_t end_tick, uint16_t pattern_limit) {
    const uint64_t rows = uint64_t{pattern_limit} * kRowsPerPattern;
    std::optional<int16_t> best;
    uint32_t best_ticks = 0;
    // Whole note values 2, 4, 8 ... and their triplets (3 is 2t, 5 is 4t, ...).
    for (int32_t value = 2; value <= 0x4000; value *= 2) {
        for (const int32_t fract : {value, value + 1}) {
            const std::optional<uint16_t> ticks = ticks_per_row_for(division, static_cast<int16_t>(fract));
            if (!ticks) continue;
            // The song's last row is the one whose window holds its end.
            const uint64_t last_row = (end_tick + (*ticks >> 1)) / *ticks;
            if (last_row >= rows) continue;
            if (!best || *ticks < best_ticks) {
                best = static_cast<int16_t>(fract);
                best_ticks = *ticks;
            }
        }
    }
    return best;
}

std::string fraction_text(int16_t fract) {
    return fract % 2 != 0 ? std::to_string(fract - 1) + "t" : std::to_string(fract);
}

}  // namespace kervo
