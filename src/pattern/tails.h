#pragma once
// Notes that live as their sample's `envelope` line says after their start.
// MOD and MTM have no envelopes: there a held note's decay toward its
// sustain level and, after its note-off, its release are written as volume
// effects (a set volume or a slide, whichever follows the envelope nearest
// through the row), each weighed against the other effects that want its
// cell's column (EffectColumn, contender 7). A released note
// keeps its channel as a tail until its release has fallen silent (then it is
// cut) or a note needs the channel. In XM the instrument's envelope plays the
// release after the key-off, and its tail is only followed in time, for the
// channel choice: a new note takes a tail only once no silent channel is left,
// the quietest tail first.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "arrange/sample_slots.h"
#include "config/configuration.h"
#include "pattern/cells.h"
#include "pattern/cuts.h"
#include "pattern/effect_column.h"
#include "pattern/tempo.h"
#include "pattern/voice.h"

namespace kervo {

// An envelope's loudness in decibels below the note's own volume (0 at full),
// `ms` after the note's start while its key is held. The attack is left out:
// a note starts at its volume, as a tracker plays it.
double held_level_db(const VolumeEnvelope& envelope, double ms);
// Its loudness `ms` after the note-off, from `released_db` then.
double release_level_db(const VolumeEnvelope& envelope, double released_db, double ms);

class Tails {
public:
    Tails(const SlotTable& slots, const EffectColumn& column);

    // Whether any note of the module has an envelope to follow.
    bool on() const { return on_; }

    // A note of slot (or keymap instrument) `slot` starts on channel c: the
    // tail there, if any, ends.
    void start(int c, int slot) {
        if (!on_) return;
        channels_[c] = Channel{};
        channels_[c].envelope = envelope_of(slot);
        tails_.erase(c);
    }

    // Whether channel c's note, reaching its note-off in this row, releases
    // through volume steps rather than a key-off: in XM, a note whose
    // envelope has not reached its sustain point (the end of its decay, or
    // at full sustain of its hold). There a key-off lets the envelope run on
    // through the rest of its hold and decay before the release (a piano's,
    // with its sustain at silence, for seconds; FluidR3's ocarina holds full
    // volume for 3 s), where the bank releases the note from the level it
    // has reached; without the key-off the envelope goes on as if held, and
    // the steps scale it down to the release.
    bool steps_release(int c) const {
        const Channel& channel = channels_[c];
        if (writes_steps_ || channel.envelope == nullptr) return false;
        const VolumeEnvelope& e = *channel.envelope;
        const double decay_ms = e.sustain < kMaxVolume ? e.decay_ms : 0;  // a full sustain has none
        return channel.elapsed_ms < double(e.attack_ms) + e.hold_ms + decay_ms;
    }

    // Channel c's note reaches its note-off in this row, and releases.
    void release(int c) {
        Channel& channel = channels_[c];
        if (channel.envelope == nullptr) return;
        channel.stepped = steps_release(c);
        channel.released = true;
        channel.released_db = held_level_db(*channel.envelope, channel.elapsed_ms);
        channel.held_ms = channel.elapsed_ms;
        // MOD and MTM release from the volume their steps left the channel
        // at; an XM note's steps start from its own volume, which its
        // envelope's points never changed (place()).
        if (channel.stepped) channel.written = -1;
        channel.elapsed_ms = 0;
        tails_.insert(c);
    }

    // The channels whose note is in its release.
    ChannelSet tails() const { return tails_; }
    // Of a set that is not empty: the quietest tail (the lowest channel among
    // equals).
    int quietest(ChannelSet among, const Voices& voices) const;
    // How loud channel c's tail plays now, in decibels below full volume.
    double loudness_db(int c, const Voices& voices) const;

    // MOD and MTM, once the row's tempo and delays are settled: which notes'
    // envelopes may step in this row, for the contests to weigh
    // (EffectColumn::step_loss).
    void plan(const PatternRow& cells, int channels, const Voices& voices, const NoteCuts& cuts, SpeedBpm now);
    // What channel c's step of this row loses if it waits a row, in
    // milliseconds; 0 for none. Where a swell would take the column instead
    // (`swell_waits`), the swell carries the envelope's level as a set
    // volume, so the step loses only what it follows better than that set
    // volume does. Worked out only when asked: most rows meet no contest,
    // and the loss weighs the row's ticks once more.
    double step_loss(int c, bool swell_waits) {
        Planned& planned = planned_[c];
        const std::size_t against = swell_waits ? 1 : 0;
        if (!planned.loss_known[against]) {
            const Step step = planned_step(c);
            planned.loss_ms[against] =
                step.effect == 0 ? 0.0
                                 : EffectColumn::step_loss(step_loss_db(channels_[c], planned.volume, row_ms_, speed_,
                                                                        step, swell_waits));
            planned.loss_known[against] = true;
        }
        return planned.loss_ms[against];
    }
    // Channel c's step has won its cell's effect column.
    void take_step(int c, ChannelCell& cell) {
        cell.effect = planned_step(c).effect;
        planned_[c].taken = true;
    }

    // Once the contests have had the row: MOD and MTM get the steps no
    // contest took in the columns still free (a released note's, or every
    // step without the contests), and the swells placed this row are scaled
    // by the envelope, which they would otherwise undo; a tail that has
    // fallen silent is cut and leaves the tails. Before the clock's
    // correction, which takes only a column the steps left free.
    void place(PatternRow& cells, int channels, const Voices& voices, const NoteCuts& cuts);
    // Last in the row, at its final speed and BPM: every tail's time moves on.
    void end_row(int channels, SpeedBpm now);

private:
    struct Channel {
        const VolumeEnvelope* envelope = nullptr;  // null: nothing to follow
        double elapsed_ms = 0;  // since the note's start, or once released since its note-off
        bool released = false;
        double released_db = 0;  // the level at the note-off
        bool stepped = false;    // XM: released through steps over the envelope as held (steps_release)
        double held_ms = 0;      // then the time from the note's start to its note-off
        int written = -1;        // the volume the channel plays at as its effects set it; -1 unknown
    };

    struct Step {
        uint16_t effect = 0;  // 0: none
        int end_volume = 0;
    };
    // Room for the levels of every tick of a row (a speed is 31 at most).
    using Ticks = std::array<double, 32>;
    std::span<const double> wanted_levels(const Channel& channel, int volume, double row_ms, int speed,
                                          Ticks& wanted) const;
    Step choose_step(const Channel& channel, int volume, double row_ms, int speed) const;
    double step_loss_db(const Channel& channel, int volume, double row_ms, int speed, const Step& step,
                        bool against_set) const;
    // What plan() saw of a channel in this row, and its step once worked
    // out: in a contest, or in place() for a column still free (a swell
    // placed there needs none).
    struct Planned {
        bool may_step = false;
        int volume = 0;  // the note's, as plan() saw it
        bool step_known = false;
        Step step;
        std::array<bool, 2> loss_known{};  // against no effect, against a set volume
        std::array<double, 2> loss_ms{};
        bool taken = false;  // placed by a contest
    };
    Step planned_step(int c) {
        Planned& planned = planned_[c];
        if (!planned.may_step) return Step{};
        if (!planned.step_known) {
            planned.step = choose_step(channels_[c], planned.volume, row_ms_, speed_);
            planned.step_known = true;
        }
        return planned.step;
    }
    const VolumeEnvelope* envelope_of(int slot) const;
    // Channel c's tail has fallen silent: nothing left to follow.
    void end_tail(int c) {
        channels_[c] = Channel{};
        tails_.erase(c);
    }
    // How loud the envelope says channel c's note sounds `ms` into the row.
    double heard_db(const Channel& channel, double ms) const {
        return channel.released ? release_level_db(*channel.envelope, channel.released_db, channel.elapsed_ms + ms)
                                : held_level_db(*channel.envelope, channel.elapsed_ms + ms);
    }
    // What the channel's volume has to play of the note's for it: the
    // envelope's level where the format has no envelope; for an XM note
    // released through steps, what is left of it over the instrument's
    // envelope going on as held (no louder than the note: a decay faster than
    // the release leaves the note quieter than the bank's for a while).
    double level_db(const Channel& channel, double ms) const {
        if (!channel.stepped) return heard_db(channel, ms);
        const double held = held_level_db(*channel.envelope, channel.held_ms + channel.elapsed_ms + ms);
        return std::min(heard_db(channel, ms) - held, 0.0);
    }

    const SlotTable& slots_;
    const EffectColumn& column_;
    const bool writes_steps_;  // no envelope in the format
    bool on_ = false;
    std::array<Channel, kMaxChannels> channels_{};
    std::array<Planned, kMaxChannels> planned_{};
    double row_ms_ = 0;  // of the row plan() saw, and its speed
    int speed_ = 1;
    ChannelSet tails_;
};

}  // namespace kervo
