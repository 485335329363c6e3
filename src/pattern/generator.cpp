#include "pattern/generator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "pattern/channel_need.h"
#include "pattern/clock.h"
#include "pattern/contests.h"
#include "pattern/cuts.h"
#include "pattern/delays.h"
#include "pattern/effect_column.h"
#include "pattern/pattern_limit.h"
#include "pattern/slot_facts.h"
#include "pattern/smart_channels.h"
#include "pattern/start_error.h"
#include "pattern/swells.h"
#include "pattern/tails.h"
#include "pattern/tempo.h"
#include "pattern/vibrato.h"
#include "pattern/voice.h"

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

// A note length in rows. 0 (never produced by the analysis) is taken as one row
// so that every note is cut; lengths beyond 16 bits outlast the longest song
// a module holds and are held at 65535 rather than wrapped.
uint16_t held_rows(uint32_t rows) {
    return static_cast<uint16_t>(std::clamp<uint32_t>(rows, 1, 0xFFFF));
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
          tempo_(timeline) {
        pattern_.channels = channels_;
        if (settings.clock != 0) clock_.emplace(timeline);
        // With -s and `delay` or `clock`: how far the notes start from their
        // note-ons, within their rows and by the song's clock.
        if (settings.stats != 0 && (settings.delay != 0 || settings.clock != 0))
            starts_.emplace(timeline, settings.delay != 0, settings.clock != 0);
    }

    uint16_t run() {
        events_ = cursor_.next_row_events(timeline_.first, more_);
        // A timeline without rows still gives one silent pattern: a module
        // needs at least one.
        while (more_ || patterns_ == 0) {
            if (patterns_ >= pattern_limit_) {
                warn_of_pattern_limit(pattern_limit_, timeline_, events_, cursor_.rest(), delays_.placed_early_count(),
                                      slots_.traits, settings_, console_);
                break;
            }
            for (PatternRow& row : pattern_.rows) {
                generate_row();
                row = cells_;
            }
            sink_.put_pattern(pattern_);
            ++patterns_;
        }
        warn_of_notes_without_channel(dropped_notes_, channels_, need_.most(), slots_.traits, settings_, console_);
        if (settings_.pan != 0 && slots_.traits.pan_table) sink_.put_start_pans(contests_.start_pans());
        if (settings_.stats != 0)
            console_.out << " Number of dropped notes: " << dropped_notes_ << '\n';
        if (starts_) starts_->write(console_.out);
        return patterns_;
    }

private:
    // One song row. Each part reads what the ones before it wrote into the
    // row's cells and nothing after it: the cuts that end notes (never give
    // way), the notes of the row with their delays and, with `delay`, those of
    // the next row that start early, the tempo change (which takes what the
    // notes left free), the delays at the row's speed, the steps the
    // envelopes' decays and releases want (MOD and MTM), then the swells, or
    // with pan, bend or vibrato the contests of swell, pan, pitch, step and
    // vibrato for what is left of each cell's effect column, the steps no
    // contest took in what is still free, with `clock` the BPM that mends the
    // drift from the song's clock in a column left free, the tails' time, and
    // last the measurement of the row as it stands. A new row policy takes
    // its place in this order and its state in its own part, beside these.
    void generate_row() {
        for (int c = 0; c < channels_; ++c) cells_[c] = ChannelCell{};
        cuts_.end_notes(
            cells_, column_, [this](int c) { return releases(slots_, voices_[c].slot); },
            [this](int c) { return tails_.steps_release(c); },
            [this](int c, bool released) {
                voices_[c].play = nullptr;
                voices_[c].free_since = song_row_;
                if (released) tails_.release(c);
            });
        delays_.begin_row();
        if (more_) {
            take_events(events_);
            events_ = cursor_.next_row_events(more_);
            if (settings_.delay != 0) take_early_notes(events_);
        }
        bool tempo_placed = false;
        if (tempo_.pending()) {
            SpeedBpm wanted = tempo_.wanted();
            if (clock_) wanted.bpm = clock_->bpm_for(song_row_, wanted.speed, tempo_.now().bpm, true);
            tempo_placed = tempo_.place(wanted, cells_, channels_, cuts_, contests_.on(), column_, slots_);
        } else if (clock_ && clock_->drifted_a_tick(song_row_, tempo_.now())) {
            // A drift that found no free column for a tick's worth of time
            // claims one as the song's own tempo changes do.
            const SpeedBpm now = tempo_.now();
            const SpeedBpm wanted{now.speed, clock_->bpm_for(song_row_, now.speed, now.bpm, true)};
            tempo_placed = tempo_.place(wanted, cells_, channels_, cuts_, contests_.on(), column_, slots_);
        }
        if (settings_.delay != 0) delays_.settle(cells_, channels_, tempo_.now());
        if (tails_.on()) tails_.plan(cells_, channels_, voices_, cuts_, tempo_.now());
        // With pan, bend or vibrato, swells and the envelopes' steps join
        // their contest for the effect column.
        if (settings_.expression != 0 && !contests_.on()) swells_.place(cells_, channels_, voices_, cuts_, song_row_);
        if (contests_.on())
            contests_.settle(cells_, channels_, voices_, cuts_, swells_, delays_, vibrato_, tails_, tempo_.now(),
                             song_row_);
        if (tails_.on()) tails_.place(cells_, channels_, voices_, cuts_);
        if (clock_) {
            // One BPM effect a row: players differ on which of two holds.
            const SpeedBpm now = tempo_.now();
            if (!tempo_placed) {
                const uint16_t bpm = clock_->bpm_for(song_row_, now.speed, now.bpm, false);
                if (bpm != now.bpm) tempo_.correct_bpm(cells_, channels_, bpm, column_);
            }
            clock_->end_row(tempo_.now());
        }
        if (tails_.on()) tails_.end_row(channels_, tempo_.now());
        if (starts_) starts_->measure_row(cells_, channels_, song_row_, tempo_.now());
        ++song_row_;
    }

    void take_events(const NoteEvent* event) {
        // Several tempo changes in one row: the one in force at the end of the
        // row is the latest in the file, which stands first in the list.
        bool tempo_taken = false;
        arrivals_.clear();
        delays_.begin_events();
        for (; event != nullptr; event = event->next) {
            if (event->note == kTempoEvent) {
                if (!tempo_taken) tempo_.change_to(event->duration);
                tempo_taken = true;
            } else if (event->note >= 0) {
                // Dropped notes (and any other negative pitch) have nothing to play.
                if (delays_.placed_early(event)) continue;
                const NotePlay* play = follows_performance_ ? timeline_.plays.find(event) : nullptr;
                // A note-on after its row's time starts that many ticks late.
                const int32_t late = settings_.delay != 0 && play != nullptr ? std::max(play->start_offset, 0) : 0;
                arrive(*event, play, 0, static_cast<uint32_t>(late));
            }
        }
        delays_.end_events();
        place_arrivals();
    }

    // The notes of the next row that start in this one (NoteDelays).
    void take_early_notes(const NoteEvent* event) {
        if (!slots_.traits.early_notes) return;
        arrivals_.clear();
        delays_.take_early_notes(event, tempo_.now(), tempo_.slowest_speed(),
                                 [this](const NoteEvent& early, const NotePlay& play, uint32_t into_row) {
                                     arrive(early, &play, 1, into_row);
                                 });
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
            out.sounding = cuts_.sounding(c);
            out.melodic = v.play == nullptr || !v.play->drum;
            out.key = v.key;
            // A volume that waits for its column still counts as the note's.
            out.volume = contests_.on() && swells_.pending(c) != 0 ? swells_.pending(c) : v.volume;
            out.age_rows = song_row_ - v.start_row;
            out.arrived_now = v.start_row == song_row_;
            out.last_midi_channel = v.midi_channel;
            out.last_slot = v.slot;
            out.free_since = v.free_since;
            out.tail = tails_.tails().contains(c);
            if (out.tail) out.tail_db = tails_.loudness_db(c, voices_);
            if (choice_keeps_pans_) out.pan = contests_.standing_pan(c);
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
            if (choice_keeps_pans_) n.pan = contests_.starting_pan(*a.event, a.play);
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
    bool plays_instrument(int program) const { return kervo::plays_instrument(slots_, program); }

    // The default volume of a slot; 0 for a number that names no slot. Every
    // sample of a keymap instrument starts at full volume.
    int default_volume(int slot) const { return kervo::default_volume(slots_, slot); }

    // `channel`: -2 to find one the plain way, -1 for a note that gives way
    // (smartchan), else the channel chosen for it. Inlined into both callers,
    // which GCC 12 does not do of itself: as a call for every note it cost
    // the benchmark's large.mid 5.1 M instructions plainly and 3.3 M with the
    // six keywords (as XM 11.8 M and 6.4 M).
    [[gnu::always_inline]] void place_note(const NoteEvent& event, const NotePlay* play, uint16_t extra_rows,
                                           uint32_t late_ticks, int channel) {
        // A slot number out of range (malformed input) names no sample to play.
        if (!plays_instrument(event.program)) return;
        const uint16_t duration = held_rows(uint32_t{held_rows(event.duration)} + extra_rows);
        need_.add(song_row_, duration);
        const int c = channel == -2 ? cuts_.plain_channel(held_rows(event.duration), tails_.tails(),
                                                          [&](ChannelSet among) {
                                                              return tails_.quietest(pan_standing(among, event, play),
                                                                                     voices_);
                                                          })
                                    : channel;
        if (c < 0) {
            ++dropped_notes_;
            return;
        }
        ChannelCell& cell = cells_[c];
        if (cell.pitch != 0) ++dropped_notes_;  // overwritten in its own row
        cell.sample_number = static_cast<uint16_t>(event.program + 1);
        cell.pitch = static_cast<uint16_t>(event.note);
        // The volume effect a note starts with: 0 at its sample's default
        // volume, and always where the format has a volume column.
        const int volume = module_volume(event.velocity);
        const int sample_volume = default_volume(event.program);
        cell.effect = column_.volume_effect(volume, sample_volume);
        cell.volume = column_.volume_entry(volume, sample_volume);
        delays_.delay_note(cell, c, late_ticks, extra_rows != 0, tempo_.now());
        cuts_.start(c, duration);
        Voice& voice = voices_[c];
        voice.play = play;
        voice.key = play != nullptr ? play->key : event.note;
        voice.volume = module_volume(event.velocity);
        voice.start_row = song_row_;
        voice.midi_channel = play != nullptr ? play->channel : 0;
        voice.slot = event.program;
        swells_.start(c, play);
        tails_.start(c, event.program);
        if (contests_.on()) contests_.start(c, event, play);
        if (vibrato_.on()) vibrato_.start(c, event, play);
        if (starts_ && play != nullptr) starts_->note_placed(c, song_row_, extra_rows, *play);
    }

    // Of the tails a note may take, those whose pan stands where the note
    // wants it, where there are any (as SmartChannels chooses).
    ChannelSet pan_standing(ChannelSet tails, const NoteEvent& event, const NotePlay* play) const {
        if (!choice_keeps_pans_) return tails;
        const int wanted = contests_.starting_pan(event, play);
        if (wanted < 0) return tails;
        ChannelSet standing;
        for (ChannelSet left = tails; !left.empty(); left.erase(left.lowest())) {
            const int c = left.lowest();
            if (contests_.standing_pan(c) == wanted) standing.insert(c);
        }
        return standing.empty() ? tails : standing;
    }

    const Timeline& timeline_;
    const SlotTable& slots_;
    const RunSettings& settings_;
    PatternSink& sink_;
    const Console& console_;
    const int channels_;
    const uint16_t pattern_limit_;
    const EffectColumn column_{slots_.traits};

    // What the keywords that follow the MIDI file more closely keep.
    const bool follows_performance_ = settings_.follows_performance();

    TimelineCursor cursor_;
    const NoteEvent* events_ = nullptr;  // of the song row about to be generated
    bool more_ = false;
    uint32_t song_row_ = 0;
    PatternRow cells_{};  // of the row being generated
    Voices voices_{};     // what each channel plays, for the channel choice and the parts
    uint32_t dropped_notes_ = 0;
    ChannelNeed need_{uint32_t{pattern_limit_} * kRowsPerPattern};
    uint16_t patterns_ = 0;
    Pattern pattern_;  // of the pattern being generated

    // The row policies, in the order a row meets them (generate_row).
    NoteCuts cuts_{channels_};
    NoteDelays delays_{timeline_, slots_, column_};
    TempoEffects tempo_;
    Swells swells_{timeline_.plays, column_};
    Vibrato vibrato_{timeline_, slots_, settings_};  // asked by the contests
    Contests contests_{timeline_, slots_, settings_, column_, vibrato_};
    std::optional<ClockTempo> clock_;        // only with `clock`
    Tails tails_{slots_, column_};
    // With `pan` where an effect sets it (MOD, MTM): the channel choice looks
    // at where each channel's pan stands. Only where tails keep channels:
    // without them the channel of a note's MIDI channel is free for it as a
    // rule, and the modules made without envelopes come out as they always
    // have.
    const bool choice_keeps_pans_ = tails_.on() && settings_.pan != 0 && !slots_.traits.pan_per_note;
    std::optional<StartErrorMeter> starts_;  // only with -s and `delay` or `clock`

    struct Arrival {
        const NoteEvent* event;
        const NotePlay* play;
        uint16_t extra_rows;
        uint32_t late_ticks;
    };
    std::vector<Arrival> arrivals_;  // with smartchan: the notes of this row, given channels together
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

}  // namespace kervo
