#pragma once
// With `pan` and `bend`: each sounding note's pan and pitch follow its MIDI
// channel's pan and pitch wheel, and with its swell they contest its cell's
// one effect column against what the column already holds, once the row's
// tempo and delays are settled (EffectColumn::contest). What loses waits for a
// later row: a volume as a swell (Swells), a pan until its column is free, a
// pitch re-aimed row by row.

#include <array>
#include <cstdint>
#include <vector>

#include "arrange/sample_slots.h"
#include "base/settings.h"
#include "pattern/cells.h"
#include "pattern/cuts.h"
#include "pattern/delays.h"
#include "pattern/effect_column.h"
#include "pattern/swells.h"
#include "pattern/tempo.h"
#include "pattern/voice.h"
#include "timeline/pan.h"
#include "timeline/timeline.h"

namespace kervo {

class Contests {
public:
    Contests(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings, const EffectColumn& column);

    // Whether the run has the contests at all (`pan` or `bend`).
    bool on() const { return pan_ || bend_; }

    // A note starts on channel c: its pan and pitch as it starts.
    void start(int c, const NoteEvent& event, const NotePlay* play);

    // Each sounding note's swell, pan and pitch against what its cell's effect
    // column already holds. `now` is the speed and BPM of the row.
    void settle(PatternRow& cells, int channels, Voices& voices, const NoteCuts& cuts, Swells& swells,
                const NoteDelays& delays, SpeedBpm now, uint32_t song_row);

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

}  // namespace kervo
