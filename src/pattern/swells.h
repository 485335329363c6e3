#pragma once
// Swells: the volume changes of sounding notes (with `expression`), each in
// the row of its change or, when that row's column is taken, the next one
// where it is free. A volume waiting for its column stays here; with pan or
// bend the contests weigh it against the cell's other wants.

#include <array>
#include <cstdint>

#include "arrange/note_play.h"
#include "pattern/cells.h"
#include "pattern/cuts.h"
#include "pattern/effect_column.h"
#include "pattern/voice.h"
#include "timeline/performance.h"

namespace kervo {

class Swells {
public:
    Swells(const NotePlays& plays, const EffectColumn& column) : plays_(plays), column_(column) {}

    // A note starts on channel c: its swells are still to come.
    void start(int c, const NotePlay* play) {
        channels_[c] = play != nullptr ? Channel{play->swell_begin, play->swell_end, 0} : Channel{};
    }

    // The volume the swells of channel c's sounding note (voice.play not null)
    // ask for up to `song_row`, kept until it finds a free column: of several
    // changes the last one holds.
    void take(int c, const Voice& voice, uint32_t song_row) {
        Channel& channel = channels_[c];
        const std::vector<ChannelGain>& gains = plays_.gains[voice.play->channel];
        const ChannelGain* last = nullptr;
        while (channel.next < channel.end && gains[channel.next].row <= song_row) last = &gains[channel.next++];
        if (last != nullptr) channel.pending = volume_of_gain(voice.play->velocity_gain * last->factor, plays_.loudest);
    }

    // Without pan or bend: every sounding note's waiting volume in its cell
    // where the column is free.
    void place(PatternRow& cells, int channels, Voices& voices, const NoteCuts& cuts, uint32_t song_row);

    // The volume waiting on channel c for its column; 0 none.
    uint8_t pending(int c) const { return channels_[c].pending; }
    void set_pending(int c, uint8_t volume) { channels_[c].pending = volume; }
    // Puts channel c's waiting volume in its cell; false, keeping it, when the
    // column is taken.
    bool place_pending(int c, ChannelCell& cell, Voice& voice) {
        Channel& channel = channels_[c];
        if (!column_.place_swell(cell, channel.pending)) return false;
        voice.volume = channel.pending;
        channel.pending = 0;
        return true;
    }

private:
    struct Channel {
        uint32_t next = 0;  // the note's swells still to come, in its MIDI channel's gains
        uint32_t end = 0;
        uint8_t pending = 0;  // a volume waiting for a free column; 0 none
    };
    const NotePlays& plays_;
    const EffectColumn& column_;
    std::array<Channel, kMaxChannels> channels_{};
};

}  // namespace kervo
