#pragma once
// Who gets a cell's one effect column when several things want it: the whole
// rule in one place, for the pattern generator to ask.
//
// The contenders, strongest first:
//  1. a note cut never gives way: the note it ends would sound on;
//  2. a tempo change takes a free column; in a row without one it takes the
//     cell that loses least (yield_cost): the volume effect nearest its
//     sample's default, then the shortest note delay; a row of nothing but
//     cuts keeps it pending for the next row;
//  3. a note's delay against its own volume effect: the delay wins when the
//     start error it saves, in milliseconds, exceeds kMsPerDecibel times the
//     loudness error that dropping the volume makes, in decibels
//     (delay_beats_volume);
//  4. a volume change of a sounding note (a swell) waits for a free column.
// Measured on the ten planetblupi songs at 8 channels with the bundled kit
// (MOD): `delay` alone brings the median start error from 56 ms to 10.7 ms;
// with `expression` too, volume effects claim most columns and the median
// is 32 ms.
//
// Where the format has a volume column (XM), volumes, swells and cuts go
// there: a note then never gives up its delay for its volume, and only tempo
// changes and delays share the effect column. On the same songs, MOD keeps
// 96586 note delays with `delay` alone and 33392 with `expression` as well;
// XM keeps 100582 with or without `expression`.

#include <cstdint>

#include "pattern/cells.h"
#include "timeline/module_traits.h"

namespace kervo {

class EffectColumn {
public:
    // One decibel of loudness counts as much as this many milliseconds of start.
    static constexpr double kMsPerDecibel = 10.0;
    static constexpr uint16_t kNoteDelay = 0xED0;  // plus tracker ticks 1..15
    static constexpr uint8_t kVolumeColumnVolume = 0x10;  // plus a volume 0..64

    explicit EffectColumn(const ModuleTraits& traits) : volume_column_(traits.volume_column) {}

    bool volume_column() const { return volume_column_; }

    // What a note puts in its cell for its volume: nothing at its sample's
    // default volume, else a volume effect, or with a volume column its entry.
    uint16_t volume_effect(int volume, int default_volume) const {
        if (volume_column_ || volume == default_volume) return 0;
        return static_cast<uint16_t>(kSetVolume + volume);
    }
    uint8_t volume_entry(int volume, int default_volume) const {
        if (!volume_column_ || volume == default_volume) return 0;
        return static_cast<uint8_t>(kVolumeColumnVolume + volume);
    }

    // Ends the note of a cell that holds no new note: volume 0, in the volume
    // column where there is one, so that the effect column stays free.
    void cut(ChannelCell& cell) const {
        if (volume_column_) {
            cell.volume = kVolumeColumnVolume;
        } else {
            cell.effect = kNoteCut;
        }
    }
    bool is_note_cut(const ChannelCell& cell) const {
        if (cell.sample_number != 0) return false;
        return volume_column_ ? cell.volume == kVolumeColumnVolume : cell.effect == kNoteCut;
    }

    // Whether a note's delay is worth its volume effect: `error_ms` is the
    // start error that leaving out the delay makes. A note without a volume
    // effect loses nothing to its delay.
    static bool delay_beats_volume(double error_ms, uint16_t volume_effect);

    // What a cell loses when a tempo change takes its effect: -1 for a note
    // cut, which never gives way; else the volume effect's distance from the
    // sample's default volume, and more than any of those for a note delay,
    // the shorter one the cheaper (it then starts that many ticks early).
    int yield_cost(const ChannelCell& cell, int default_volume) const;

    // Puts a sounding note's new volume in the cell when its column is free;
    // false when the volume has to wait for a later row.
    bool place_swell(ChannelCell& cell, uint8_t volume) const {
        if (volume_column_) {
            if (cell.volume != 0) return false;
            cell.volume = static_cast<uint8_t>(kVolumeColumnVolume + volume);
            return true;
        }
        if (cell.effect != 0) return false;
        cell.effect = static_cast<uint16_t>(kSetVolume + volume);
        return true;
    }
    // Whether a sounding note's new volume can go in this cell now.
    bool swell_column_free(const ChannelCell& cell) const {
        return volume_column_ ? cell.volume == 0 : cell.effect == 0;
    }

private:
    bool volume_column_;
};

}  // namespace kervo
