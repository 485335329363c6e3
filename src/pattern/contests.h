#pragma once
// With `pan` and `bend`: each sounding note's pan and pitch follow its MIDI
// channel's pan and pitch wheel, and with its swell they contest its cell's
// one effect column against what the column already holds, once the row's
// tempo and delays are settled (EffectColumn::contest). What loses waits for a
// later row: a volume as a swell (Swells), a pan until its column is free, a
// pitch re-aimed row by row, an envelope's step (Tails) caught up by a later
// one. With `vibrato` a note's vibrato (Vibrato) challenges whichever of
// those wins.

#include <array>
#include <cstddef>
#include <utility>
#include <cstdint>
#include <vector>

#include "arrange/sample_slots.h"
#include "base/settings.h"
#include "pattern/cells.h"
#include "pattern/cuts.h"
#include "pattern/delays.h"
#include "pattern/effect_column.h"
#include "pattern/pitch_slides.h"
#include "pattern/slot_facts.h"
#include "pattern/smart_channels.h"
#include "pattern/swells.h"
#include "pattern/tails.h"
#include "pattern/tempo.h"
#include "pattern/vibrato.h"
#include "pattern/voice.h"
#include "timeline/pan.h"
#include "timeline/timeline.h"

namespace kervo {

class Contests {
public:
    Contests(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings, const EffectColumn& column,
             const Vibrato& vibrato);

    // Whether the run has the contests at all: `pan` or `bend`, or a vibrato
    // (Vibrato::on).
    bool on() const { return on_; }

    // A note starts on channel c: its pan and pitch as it starts.
    void start(int c, const NoteEvent& event, const NotePlay* play);

    // Each sounding note's swell, pan, pitch, envelope step (MOD, MTM:
    // Tails::plan) and vibrato against what its cell's effect column already
    // holds. `now` is the speed and BPM of the row.
    void settle(PatternRow& cells, int channels, Voices& voices, const NoteCuts& cuts, Swells& swells,
                const NoteDelays& delays, Vibrato& vibrato, Tails& tails, SpeedBpm now, uint32_t song_row);

    // For the channel choice (ChannelVoice::pan, ArrivingNote::pan), with
    // `pan` in MOD and MTM, where an effect sets the pan: where channel c's
    // pan stands now, and where a note's first row would put it.
    int standing_pan(int c) const {
        if (!pan_ || slots_.traits.pan_per_note) return -1;
        if (slots_.traits.pan_table && !channel_used_[c]) return ChannelVoice::kAnyPan;
        return channel_pan_[c];
    }
    int starting_pan(const NoteEvent& event, const NotePlay* play) const {
        if (!pan_ || slots_.traits.pan_per_note || play == nullptr || event.id >= timeline_.plays.placements.size())
            return -1;
        return extended_position(extended_step(pan_position(timeline_.plays.placements[event.id].start_pan)));
    }

    // The pans of the format's header (MTM): a step 0..15 for each channel
    // from its first note, -1 for the format's own layout.
    const std::array<int16_t, kMaxChannels>& start_pans() const { return start_pans_; }

private:
    struct Channel {  // of the note a channel plays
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

    bool stays_unbent(const NotePlacement& placement, const NotePlay& play, int pitch) const;
    std::pair<int, int> aimed_pitches() const;
    int slot_finetune(int slot) const;
    uint8_t wanted_pan(Channel& channel, const NotePlay& play, uint32_t song_row) const;
    double pitch_target(Channel& channel, const NotePlay& play, uint32_t song_row) const;
    double contested_volume_loss(int volume, int instead);
    double held_loss(const ChannelCell& cell, int c, const NoteDelays& delays, SpeedBpm now);
    void displace(ChannelCell& cell, int c, Voice& voice, Swells& swells, const NoteDelays& delays) const;

    static constexpr std::array<int16_t, kMaxChannels> filled(int16_t value) {
        std::array<int16_t, kMaxChannels> values{};
        values.fill(value);
        return values;
    }

    const Timeline& timeline_;
    const SlotTable& slots_;
    const EffectColumn& column_;
    const bool pan_;
    const bool bend_;
    const bool expression_;
    const bool vibrato_;
    const bool on_ = pan_ || bend_ || vibrato_;
    std::array<Channel, kMaxChannels> channels_{};
    // Each channel's pan as the players have it (a position, timeline/pan.h;
    // -1 before any effect set it), the MTM header's pan for each channel (-1
    // for the format's own), and the channels a note has played on.
    std::array<int16_t, kMaxChannels> channel_pan_ = filled(-1);
    std::array<int16_t, kMaxChannels> start_pans_ = filled(-1);
    std::array<bool, kMaxChannels> channel_used_{};
    // EffectColumn::volume_loss of each pair of module volumes, as
    // contested_volume_loss has met it; NaN for one not yet met.
    std::vector<double> volume_losses_;
};

// Inline: as a call, every note cost the conversion of the benchmark's
// large.mid with the six keywords 1.5 M instructions more.
inline void Contests::start(int c, const NoteEvent& event, const NotePlay* play) {
    Channel& channel = channels_[c];
    const ModuleTraits& traits = slots_.traits;
    const NotePlacement* placement = play != nullptr && event.id < timeline_.plays.placements.size()
                                         ? &timeline_.plays.placements[event.id]
                                         : nullptr;
    channel.pans = pan_ && placement != nullptr;
    if (channel.pans) {
        channel.wanted_pan = pan_position(placement->start_pan);
        channel.pan_next = placement->pan_begin;
        // XM: the note starts at its instrument's pan.
        if (traits.pan_per_note)
            channel_pan_[c] = traits.keymaps && plays_instrument(slots_, event.program)
                                  ? slots_.instruments[static_cast<std::size_t>(event.program)].pan
                                  : kCentrePosition;
        // MTM: a channel's first note sets the header's pan for it.
        if (traits.pan_table && !channel_used_[c]) {
            start_pans_[c] = static_cast<int16_t>(extended_step(channel.wanted_pan));
            channel_pan_[c] = extended_position(static_cast<uint8_t>(start_pans_[c]));
        }
    }
    channel_used_[c] = true;
    channel.bends = bend_ && placement != nullptr && !play->drum && !stays_unbent(*placement, *play, event.note);
    if (channel.bends) {
        channel.bend = placement->start_bend;
        channel.bend_semitones = placement->bend_semitones;
        channel.bend_next = placement->bend_begin;
        channel.pitch = event.note;
        channel.sample_finetune = traits.keymaps ? 0 : slot_finetune(event.program);
        channel.position =
            traits.pitch_units == PitchUnits::kLinear ? 0 : amiga_period(event.note, channel.sample_finetune);
        channel.plain_position = channel.position;
    }
}

// Whether a note plays at its plain pitch to its end: it starts unbent, its
// channel's wheel never moves again, and its pitch lies within the ones
// pitch_target keeps to, so that every row's target would be the note's own
// pitch, which needs no effect. Such a note is not aimed row by row: on the
// benchmark's large.mid with the kits' six keywords, whose wheels move on four
// channels of sixteen, 466.3 M instructions instead of 469.4 M.
inline bool Contests::stays_unbent(const NotePlacement& placement, const NotePlay& play, int pitch) const {
    if (placement.start_bend != 0 || placement.bend_semitones != 0) return false;
    if (placement.bend_begin < timeline_.plays.bends[play.channel].size()) return false;
    const auto [low, high] = aimed_pitches();
    return pitch >= low && pitch <= high;
}

// The lowest and highest module pitch a bent note is aimed within.
inline std::pair<int, int> Contests::aimed_pitches() const {
    const ModuleTraits& traits = slots_.traits;
    if (traits.pitch_units == PitchUnits::kLinear) return {traits.pitch_low, traits.pitch_high - 1};
    return {kExtendedPitchLow, kExtendedPitchHigh - 1};
}

// A slot's finetune in eighths of a semitone, as its sample header holds it.
inline int Contests::slot_finetune(int slot) const {
    if (slot < 0 || slot >= kSlotCount) return 0;
    const Instrument* instrument = slots_.slots[static_cast<std::size_t>(slot)].instrument;
    if (instrument == nullptr) return 0;
    const int nibble = instrument->finetune & 0x0F;
    return nibble < 8 ? nibble : nibble - 16;
}

}  // namespace kervo
