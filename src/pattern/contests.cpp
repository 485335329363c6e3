#include "pattern/contests.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "pattern/pitch_slides.h"
#include "pattern/slot_facts.h"

namespace kervo {
namespace {

// A pitch this near its bend stays as it is: no effect mends less.
constexpr double kPitchTolerance = 5.0;  // cents
constexpr uint16_t kNoteDelay = EffectColumn::kNoteDelay;

}  // namespace

Contests::Contests(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
                   const EffectColumn& column, const Vibrato& vibrato)
    : timeline_(timeline),
      slots_(slots),
      column_(column),
      pan_(settings.pan != 0),
      bend_(settings.bend != 0),
      expression_(settings.expression != 0),
      vibrato_(vibrato.on()),
      volume_losses_(on_ ? (kMaxVolume + 1) * (kMaxVolume + 1) : 0,
                     std::numeric_limits<double>::quiet_NaN()) {}

// Where a sounding note should stand at the end of this row, as a position of
// the format's pan (timeline/pan.h).
inline uint8_t Contests::wanted_pan(Channel& channel, const NotePlay& play, uint32_t song_row) const {
    const std::vector<ChannelPan>& pans = timeline_.plays.pans[play.channel];
    // The changes after the note's cut never reach it: its voice ends there.
    while (channel.pan_next < pans.size() && pans[channel.pan_next].row <= song_row)
        channel.wanted_pan = pan_position(pans[channel.pan_next++].pan);
    return channel.wanted_pan;
}

// The position a sounding note should reach by the end of this row, in the
// format's pitch units, kept within the pitches the format notes.
inline double Contests::pitch_target(Channel& channel, const NotePlay& play, uint32_t song_row) const {
    const std::vector<ChannelBend>& bends = timeline_.plays.bends[play.channel];
    while (channel.bend_next < bends.size() && bends[channel.bend_next].row <= song_row)
        channel.bend = bends[channel.bend_next++].cents;
    const bool linear = slots_.traits.pitch_units == PitchUnits::kLinear;
    const auto [low, high] = aimed_pitches();
    const double cents = std::clamp(static_cast<double>(channel.bend) - 100.0 * channel.bend_semitones,
                                    100.0 * (low - channel.pitch), 100.0 * (high - channel.pitch));
    if (linear) return cents * 64.0 / 100.0;
    // Unbent, the plain period itself, as exp2(-0) = 1 would give it.
    if (cents == 0) return channel.plain_position;
    return channel.plain_position * std::exp2(-cents / 1200.0);
}

// EffectColumn::volume_loss, worked out once for each pair of volumes 0..64
// the contests meet rather than with a log10 for every contested volume: on
// the benchmark's large.mid with the kits' six keywords 470.9 M instructions
// instead of 474.8 M. A loss is never NaN, which marks a pair not yet met.
inline double Contests::contested_volume_loss(int volume, int instead) {
    if (volume < 0 || volume > kMaxVolume || instead < 0 || instead > kMaxVolume || volume_losses_.empty())
        return EffectColumn::volume_loss(volume, instead);
    double& loss = volume_losses_[static_cast<std::size_t>(volume * (kMaxVolume + 1) + instead)];
    if (std::isnan(loss)) loss = EffectColumn::volume_loss(volume, instead);
    return loss;
}

// What the cell's effect column loses if a pan or pitch effect takes it.
inline double Contests::held_loss(const ChannelCell& cell, int c, const NoteDelays& delays, SpeedBpm now) {
    if (cell.effect == 0) return 0;
    if (column_.is_note_cut(cell) || (cell.effect & 0xF00) == kSetSpeedOrBpm) return EffectColumn::kNeverGivesWay;
    if ((cell.effect & 0xFF0) == kNoteDelay) return delays.held_loss(c, now);
    if ((cell.effect & 0xF00) == kSetVolume && cell.sample_number != 0)
        return contested_volume_loss(cell.effect & 0xFF, default_volume(slots_, cell.sample_number - 1));
    return EffectColumn::kNeverGivesWay;
}

// What a cell loses to a pan or pitch effect waits: its note's volume as a
// swell; a delay is lost (the note starts with its row), and the volume it
// took the place of waits instead.
inline void Contests::displace(ChannelCell& cell, int c, Voice& voice, Swells& swells, const NoteDelays& delays) const {
    uint16_t volume_effect = cell.effect;
    if ((cell.effect & 0xFF0) == kNoteDelay) volume_effect = delays.displaced(c);
    if ((volume_effect & 0xF00) == kSetVolume && (volume_effect & 0xFF) != 0 && cell.sample_number != 0) {
        swells.set_pending(c, static_cast<uint8_t>(volume_effect & 0xFF));
        voice.volume = default_volume(slots_, cell.sample_number - 1);
    }
    cell.effect = 0;
}

void Contests::settle(PatternRow& cells, int channels, Voices& voices, const NoteCuts& cuts, Swells& swells,
                      const NoteDelays& delays, Vibrato& vibrato, Tails& tails, SpeedBpm now,
                      uint32_t song_row) {
    const ModuleTraits& traits = slots_.traits;
    const bool linear = traits.pitch_units == PitchUnits::kLinear;
    for (int c = 0; c < channels; ++c) {
        Voice& voice = voices[c];
        if (voice.play == nullptr || !cuts.sounding(c)) continue;
        Channel& channel = channels_[c];
        ChannelCell& cell = cells[c];
        double swell_loss = 0;
        // A volume waits here for its column: a swell, or a note's volume
        // that its pan or pitch took the place of.
        if (expression_) swells.take(c, voice, song_row);
        if (swells.pending(c) == voice.volume) swells.set_pending(c, 0);
        if (swells.pending(c) != 0) {
            if (column_.volume_column()) {
                // XM: its own column, no contest.
                swells.place_pending(c, cell, voice);
            } else {
                swell_loss = contested_volume_loss(swells.pending(c), voice.volume);
            }
        }
        uint16_t pan_effect = 0;
        uint8_t pan_reached = 0;
        double pan_loss = 0;
        if (channel.pans) {
            const uint8_t wanted = wanted_pan(channel, *voice.play, song_row);
            const int at = channel_pan_[c];
            const uint8_t step = extended_step(wanted);
            pan_reached = traits.pan_per_note ? wanted : extended_position(step);
            pan_effect = static_cast<uint16_t>(traits.pan_per_note ? kFullPan + wanted : kExtendedPan + step);
            if (at == pan_reached) {
                pan_effect = 0;
                // Only the note's own effects move its channel's pan while it
                // sounds, so once it stands where the last change of the
                // channel puts it, no later row of it needs a look: 0.3 % to
                // 0.6 % of the instructions of the planetblupi songs with the
                // bundled kit, whose notes are long.
                if (channel.pan_next >= timeline_.plays.pans[voice.play->channel].size()) channel.pans = false;
            } else if (column_.volume_column() && cell.volume == 0 &&
                       std::abs(column_position(column_step(wanted)) - wanted) <= 8) {
                // XM: the volume column's Cx, free and as near as half its step.
                cell.volume = static_cast<uint8_t>(kColumnPan + column_step(wanted));
                channel_pan_[c] = column_position(column_step(wanted));
                pan_effect = 0;
            } else {
                // A channel where no effect has set the pan yet plays it where its player puts it.
                pan_loss = EffectColumn::pan_loss(at < 0 ? 128 : std::abs(at - pan_reached));
            }
        }
        SlideChoice slide;
        double pitch_loss = 0;
        if (channel.bends) {
            const double target = pitch_target(channel, *voice.play, song_row);
            // A period on its target is 0 cents from it, as log2(1) = 0 would
            // say. With the unbent target above it spares the exp2 and log2 of
            // every row of an unbent note: on the benchmark's large.mid with
            // the kits' six keywords 469.4 M instructions instead of 470.9 M.
            const double from = std::max(channel.position, 1);
            const SlideChoice stay{0, channel.position,
                                   linear           ? std::fabs(target - channel.position) * 100.0 / 64.0
                                   : target == from ? 0.0
                                                    : std::fabs(period_cents(from, target))};
            if (stay.error_cents > kPitchTolerance) {
                slide = choose_slide(traits.pitch_units, channel.position, target, now.speed);
                // MOD: a note's own cell finetunes it instead where that comes
                // as near, as trackers note a bent start.
                if (traits.finetune_effect && voice.start_row == song_row && cell.pitch != 0) {
                    const SlideChoice fine = choose_finetune(channel.pitch, channel.sample_finetune, target);
                    if (fine.effect != 0 && fine.error_cents <= slide.error_cents + 1e-9) slide = fine;
                }
                if (slide.effect != 0 && slide.error_cents < stay.error_cents)
                    pitch_loss = EffectColumn::pitch_loss(stay.error_cents - slide.error_cents);
            }
        }
        VibratoWant vibrato_want;
        double vibrato_loss = 0;
        if (vibrato_ && vibrato.vibrates(c)) {
            vibrato_want = vibrato.want(c, *voice.play, song_row, now);
            if (vibrato_want.column_entry != 0 && cell.volume == 0) {
                // XM: the volume column's own, no contest.
                cell.volume = vibrato_want.column_entry;
            } else if (vibrato_want.effect != 0) {
                vibrato_loss = EffectColumn::vibrato_loss(vibrato_want.depth_cents);
            }
        }
        // An envelope's step that meets nothing else takes its free column
        // in Tails::place.
        if (swell_loss == 0 && pan_loss == 0 && pitch_loss == 0 && vibrato_loss == 0) continue;
        const double step_loss = tails.step_loss(c, swell_loss > 0);
        const bool holds = cell.effect != 0;
        const double held = held_loss(cell, c, delays, now);
        EffectColumn::Winner winner = EffectColumn::contest(holds, held, swell_loss, pan_loss, pitch_loss, step_loss);
        if (vibrato_loss > 0) {
            // What the winner loses to the vibrato, and whether it would wait
            // for a later row: a note's own volume does (as a swell), a delay
            // is lost.
            double winner_loss = 0;
            bool waits = true;
            switch (winner) {
            case EffectColumn::Winner::kHeld:
                winner_loss = holds ? held : 0;
                waits = (cell.effect & 0xF00) == kSetVolume && cell.sample_number != 0;
                break;
            case EffectColumn::Winner::kSwell: winner_loss = swell_loss; break;
            case EffectColumn::Winner::kPan: winner_loss = pan_loss; break;
            case EffectColumn::Winner::kPitch: winner_loss = pitch_loss; break;
            case EffectColumn::Winner::kStep: winner_loss = step_loss; break;
            case EffectColumn::Winner::kVibrato: break;
            }
            if (EffectColumn::vibrato_takes(vibrato_loss, winner_loss, waits, cuts.remaining_rows(c)))
                winner = EffectColumn::Winner::kVibrato;
        }
        // XM: a pan that lost the effect column takes the volume column's
        // nearest Cx where that is free.
        if (pan_loss > 0 && winner != EffectColumn::Winner::kPan && column_.volume_column() && cell.volume == 0) {
            cell.volume = static_cast<uint8_t>(kColumnPan + column_step(channel.wanted_pan));
            channel_pan_[c] = column_position(column_step(channel.wanted_pan));
        }
        switch (winner) {
        case EffectColumn::Winner::kHeld: break;
        case EffectColumn::Winner::kSwell:
            swells.place_pending(c, cell, voice);
            break;
        case EffectColumn::Winner::kPan:
            displace(cell, c, voice, swells, delays);
            cell.effect = pan_effect;
            channel_pan_[c] = pan_reached;
            break;
        case EffectColumn::Winner::kPitch:
            displace(cell, c, voice, swells, delays);
            cell.effect = slide.effect;
            channel.position = slide.position;
            break;
        case EffectColumn::Winner::kStep:
            // Only a cell that holds nothing plans a step (Tails::plan).
            tails.take_step(c, cell);
            break;
        case EffectColumn::Winner::kVibrato:
            displace(cell, c, voice, swells, delays);
            cell.effect = vibrato_want.effect;
            vibrato.placed(c, vibrato_want.effect);
            break;
        }
    }
}

}  // namespace kervo
