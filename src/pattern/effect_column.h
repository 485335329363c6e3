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
//     with `clock`, the BPM changes that keep the module on the song's clock
//     between the song's own tempo changes take only a column still free when
//     everything below has had its turn (takes_clock_correction), and wait
//     for a row that has one: the drift they mend grows by at most half the
//     step between two whole BPMs a row (under half a millisecond at 120),
//     while the note delay, swell, pan or pitch they would take loses more.
//     Once the drift would pass a tracker tick (the note delays' step), the
//     correction claims a column as a tempo change does;
//  3. a note's delay against its own volume effect: the delay wins when the
//     start error it saves, in milliseconds, exceeds kMsPerDecibel times the
//     loudness error that dropping the volume makes, in decibels
//     (delay_beats_volume);
//  4. a volume change of a sounding note (a swell) waits for a free column.
//  5. with `pan` and `bend`, a note's pan and its pitch (a finetune or slide
//     towards the bend of its row's end) join the contest once the row's
//     tempo and delays are settled: the cell's effect goes to whichever of
//     what it holds, its swell, its pan and its pitch (and the envelope's
//     step, 7) loses most if left out of this row (contest), a loss
//     measured on one scale, milliseconds of start error: a delay its start
//     error, a volume kMsPerDecibel for each decibel, a pan kMsPerFullPan
//     for a swing from one side to the other, a pitch kMsPerCent a cent.
//     Cuts, tempo changes and the delays of notes moved a row earlier never
//     give way, and a swell takes no cell from what it holds. What loses
//     waits for a later row: a volume as a swell, a pan until its column is
//     free, a pitch re-aimed row by row; a delay is lost, and its note
//     starts with its row.
//  6. with `vibrato`, a note's vibrato (a 4xy in every row its modulation
//     wheel stands above 0) challenges the contest's winner: its loss is
//     kMsPerVibratoCent for each cent of its depth, and since it wants the
//     next row as well, a winner that would wait (a volume, a pan, a pitch)
//     counts its loss once for each row the note has left (vibrato_takes).
//     In XM the vibrato takes the volume column's Bx where that is free.
//  7. without envelopes in the format (MOD, MTM), a step of a note's decay
//     or release (tails.h) wants the column of every row its envelope moves
//     in. Its loss is kMsPerDecibel for each decibel by which the note plays
//     off its envelope through the row if the step waits (step_loss): a step
//     that waits is only late, as a swell is, since the next row's step
//     catches the fall up. In the contest of 5 it is one more contender,
//     after the pitch on equal losses, and takes the cell where it loses
//     most; what it beats waits as its kind waits, and against a vibrato (6)
//     it counts its loss for each row the note has left, as a swell does. A
//     swell placed in the row carries the envelope's level, doing the step's
//     work as nearly as a set volume can: against a swell the step loses
//     only what it follows better than that set volume (a slide through a
//     fast fall), so a step's own set volume never beats one. Without the
//     contests a swell takes the column first in that way, and the step
//     takes a column left free. A released note's step meets no contest and
//     takes a free column. The steps come before the clock's BPM correction
//     (2), which takes only a column they left free. Cuts, tempo changes and
//     the delays of notes moved a row earlier never give way to a step.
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
    static constexpr uint8_t kVolumeColumnSlideDown = 0x60;  // plus a step 1..15 a tick after the first
    static constexpr uint8_t kVolumeColumnSlideUp = 0x70;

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
    // column where there is one, so that the effect column stays free; with
    // `key_off` (an instrument whose envelope has a release) a key-off in the
    // note column instead, which lets the note die away as its envelope says.
    // A format without key-offs (MOD, MTM) leaves the cell as it is: the
    // note rings on into its release, which Tails writes as volume steps.
    void cut(ChannelCell& cell, bool key_off = false) const {
        if (key_off) {
            if (volume_column_) cell.key_off = true;
        } else if (volume_column_) {
            cell.volume = kVolumeColumnVolume;
        } else {
            cell.effect = kNoteCut;
        }
    }
    bool is_note_cut(const ChannelCell& cell) const {
        if (cell.sample_number != 0) return false;
        if (cell.key_off) return true;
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

    // Whether a clock's BPM correction may take this cell: only when nothing
    // else in the row wanted its effect column.
    bool takes_clock_correction(const ChannelCell& cell) const { return cell.effect == 0; }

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
    // A step of an envelope's decay or release (MOD, MTM: Tails) where
    // nothing holds the column: a step that met no contest, or won one. With
    // a volume column (an XM note released before its envelope's sustain
    // point) the step goes there, as the set volume or the slide it names,
    // which XM's volume column plays on the same ticks as the effect.
    bool place_tail_step(ChannelCell& cell, uint16_t effect) const {
        if (volume_column_) {
            if (cell.volume != 0) return false;
            const auto value = static_cast<uint8_t>(effect & 0xFF);
            if ((effect & 0xF00) == kSetVolume) {
                cell.volume = static_cast<uint8_t>(kVolumeColumnVolume + value);
            } else {
                // A slide: y down (0x60 + y) or x up (0x70 + x).
                cell.volume = static_cast<uint8_t>((value & 0x0F) != 0 ? kVolumeColumnSlideDown + (value & 0x0F)
                                                                       : kVolumeColumnSlideUp + (value >> 4));
            }
            return true;
        }
        if (cell.effect != 0) return false;
        cell.effect = effect;
        return true;
    }
    // Whether a sounding note's new volume can go in this cell now.
    bool swell_column_free(const ChannelCell& cell) const {
        return volume_column_ ? cell.volume == 0 : cell.effect == 0;
    }

    // ---- with `pan` and `bend`: the contest of a cell's effect column.
    static constexpr double kMsPerFullPan = 400.0;
    static constexpr double kMsPerCent = 4.0;
    // What leaving each out of this row costs, in milliseconds of start error.
    static double volume_loss(int volume, int instead);  // playing at `instead` for `volume`
    static double pan_loss(int distance) { return kMsPerFullPan * distance / 255.0; }  // positions, timeline/pan.h
    static double pitch_loss(double cents) { return kMsPerCent * cents; }
    // A step of a decay or release that waits a row: `decibels` is how much
    // nearer the envelope the step keeps the note through the row, the mean
    // over its ticks (Tails).
    static double step_loss(double decibels) { return kMsPerDecibel * decibels; }
    static constexpr double kNeverGivesWay = 1e30;

    enum class Winner : uint8_t { kHeld, kSwell, kPan, kPitch, kStep, kVibrato };
    // The contender that loses most if left out; on equal losses the earlier
    // of what the cell holds, the swell, the pan, the pitch, the envelope's
    // step. A swell can only take a cell that holds nothing (held_loss 0 with
    // no effect).
    static Winner contest(bool holds_effect, double held_loss, double swell_loss, double pan_loss, double pitch_loss,
                          double step_loss = 0);

    // ---- with `vibrato`. A vibrato swings about its note's own pitch, so a
    // row without it is not out of tune, only plain: a cent of its depth
    // counts a quarter of a cent of pitch error (kMsPerCent).
    static constexpr double kMsPerVibratoCent = kMsPerCent / 4.0;
    static double vibrato_loss(double depth_cents) { return kMsPerVibratoCent * depth_cents; }
    // Whether a note's vibrato takes the cell from the contest's winner, which
    // loses `winner_loss` if left out of this row. A winner that `waits` for a
    // later row would wait as long as the vibrato keeps the column, which it
    // wants in each of the `rows_left` rows the note still sounds (this one
    // counted): its loss counts that many times. A delay, lost for good,
    // counts once; on equal losses the winner keeps the cell.
    static bool vibrato_takes(double vibrato_loss, double winner_loss, bool waits, uint32_t rows_left) {
        return vibrato_loss > (waits ? winner_loss * (rows_left > 1 ? rows_left : 1) : winner_loss);
    }

private:
    bool volume_column_;
};

}  // namespace kervo
