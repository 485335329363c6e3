#include "pattern/tails.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "pattern/slot_facts.h"

namespace kervo {

namespace {

// A fall even in decibels reaches silence 96 dB below full volume, what
// 16-bit audio holds; a release line's time is that of the whole fall.
constexpr double kFallDb = 96.0;
constexpr uint16_t kVolumeSlide = 0xA00;  // plus x << 4 up or y down, per tick after the first

double volume_db(int volume) { return volume > 0 ? 20.0 * std::log10(double(volume) / kMaxVolume) : -kFallDb; }

// The module volume nearest `level_db` below `volume`; 0 once it is under
// half a step, where a player's volume 1 would be louder than the envelope.
int scaled_volume(int volume, double level_db) {
    const double scaled = volume * std::pow(10.0, level_db / 20.0);
    return std::clamp(static_cast<int>(std::lround(scaled)), 0, int{kMaxVolume});
}

}  // namespace

double held_level_db(const VolumeEnvelope& envelope, double ms) {
    if (envelope.sustain >= kMaxVolume) return 0.0;
    const double decaying_ms = ms - envelope.attack_ms - envelope.hold_ms;
    if (decaying_ms <= 0) return 0.0;
    const double sustain_db = volume_db(envelope.sustain);
    if (envelope.decay_ms == 0) return sustain_db;
    return sustain_db * std::min(decaying_ms / envelope.decay_ms, 1.0);
}

double release_level_db(const VolumeEnvelope& envelope, double released_db, double ms) {
    if (envelope.release_ms == 0) return -2 * kFallDb;
    return released_db - kFallDb * ms / envelope.release_ms;
}

Tails::Tails(const SlotTable& slots, const EffectColumn& column)
    : slots_(slots), column_(column), writes_steps_(!slots.traits.keymaps) {
    if (slots.traits.keymaps) {
        for (const KeymapInstrument& instrument : slots.instruments) on_ = on_ || releases(instrument);
    } else {
        for (const SampleSlot& slot : slots.slots) {
            const Instrument* instrument = slot.instrument;
            if (instrument == nullptr || !instrument->envelope) continue;
            const VolumeEnvelope& e = *instrument->envelope;
            on_ = on_ || e.sustain < kMaxVolume || e.release_ms > 0;
        }
    }
}

const VolumeEnvelope* Tails::envelope_of(int slot) const {
    if (!plays_instrument(slots_, slot)) return nullptr;
    const auto index = static_cast<std::size_t>(slot);
    if (slots_.traits.keymaps) {
        if (index >= slots_.instruments.size() || !releases(slots_.instruments[index])) return nullptr;
        return &*slots_.instruments[index].shape->envelope;
    }
    if (index >= slots_.slots.size()) return nullptr;
    const Instrument* instrument = slots_.slots[index].instrument;
    return instrument != nullptr && instrument->envelope ? &*instrument->envelope : nullptr;
}

namespace {

// Silence, as the choice of a step weighs each tick's level: a quarter of
// volume 1's amplitude, 48 dB below full volume. Of volume 1 (36 dB down) and
// silence, the nearer in decibels is then volume 1 until the envelope falls
// under half of volume 1's amplitude (42 dB down, where volume 1 plays 6 dB too
// loud), as rounding the amplitude has it. A floor at 40 dB cut every tail at
// 38 dB while the bank's note still sounded: a TimGM6mb string's release
// rendered 60 dB off FluidSynth's in its last frames. Lower floors hold volume 1
// longer, and the faint tails cost more than they mend in songs (planetblupi,
// TimGM6mb, MOD at 8 channels, mean and 90th percentile of the loudness error:
// 5.07 and 11.43 dB here, 5.17 and 11.60 at 60 dB, 5.29 and 12.01 at 96 dB).
const double kFloorDb = 20.0 * std::log10(0.25 / kMaxVolume);

// Each module volume's decibels, floored: looked up for the 31 volumes of
// every tick the choice of a step weighs, where a log10 each made the
// benchmark's kit runs 40 % slower than without envelopes.
const std::array<double, kMaxVolume + 1>& floored_volume_db() {
    static const std::array<double, kMaxVolume + 1> table = [] {
        std::array<double, kMaxVolume + 1> values{};
        for (int v = 0; v <= kMaxVolume; ++v) values[static_cast<std::size_t>(v)] = std::max(volume_db(v), kFloorDb);
        return values;
    }();
    return table;
}

// The module volume whose floored decibels lie nearest `level_db` below
// `volume`, of the two about its amplitude: the error the choice of a step
// weighs. Rounding the amplitude takes the quieter of two low volumes too
// early: 1.47 is nearer 2 than 1 in decibels (32.8 dB down, against 30.1 and
// 36.1), and a set volume of 1 there played a release of 2.4 s 4.9 dB too
// quiet in the row's first frame.
int nearest_volume(int volume, double level_db) {
    const double wanted_db = std::max(volume_db(volume) + level_db, kFloorDb);
    const double scaled = std::clamp(volume * std::pow(10.0, level_db / 20.0), 0.0, double{kMaxVolume});
    const int quieter = static_cast<int>(scaled);
    const int louder = std::min(quieter + 1, int{kMaxVolume});
    const std::array<double, kMaxVolume + 1>& db = floored_volume_db();
    return std::fabs(wanted_db - db[static_cast<std::size_t>(louder)]) <=
                   std::fabs(wanted_db - db[static_cast<std::size_t>(quieter)])
               ? louder
               : quieter;
}

// The error of a row's volumes tick by tick against the envelope's (`want`,
// floored decibels), starting at `at` and sliding by `slide` a tick after the
// first.
double step_error(std::span<const double> want, int at, int slide) {
    const std::array<double, kMaxVolume + 1>& db = floored_volume_db();
    double error = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
        if (k > 0) at = std::clamp(at + slide, 0, int{kMaxVolume});
        error += std::fabs(want[k] - db[static_cast<std::size_t>(at)]);
    }
    return error;
}

}  // namespace

// Each tick's level, in the middle of the tick, that the envelope wants of
// `volume` through a row, floored at silence.
std::span<const double> Tails::wanted_levels(const Channel& channel, int volume, double row_ms, int speed,
                                             Ticks& wanted) const {
    const auto ticks = static_cast<std::size_t>(std::clamp(speed, 1, static_cast<int>(wanted.size())));
    const double tick_ms = row_ms / static_cast<double>(ticks);
    const double volume_level = volume_db(volume);
    for (std::size_t k = 0; k < ticks; ++k)
        wanted[k] = std::max(volume_level + level_db(channel, (static_cast<double>(k) + 0.5) * tick_ms), kFloorDb);
    return std::span<const double>(wanted.data(), ticks);
}

// Of no effect, the set volume nearest the envelope in the middle of the row
// (where a step held for the row is nearest an even fall in decibels) and
// the slides up or down: the one whose volumes tick by tick lie nearest the
// envelope's. Rendered with libopenmpt against FluidSynth on the planetblupi
// songs with a TimGM6mb kit (first minute, 50 ms frames), this choice beats
// a set volume in every row where it differs: MOD at 8 channels 4.98 dB mean
// error and 11.61 at the 90th percentile instead of 5.13 and 11.91, at 16
// channels 4.75 and 11.16 instead of 4.86 and 11.41, with fewer effects
// (a slide follows a fast release through its row). On single held notes the
// two are within 0.1 dB.
Tails::Step Tails::choose_step(const Channel& channel, int volume, double row_ms, int speed) const {
    Ticks wanted{};
    const std::span<const double> want = wanted_levels(channel, volume, row_ms, speed, wanted);
    const std::size_t ticks = want.size();
    // Written in the note's own row, so never unknown here; held to the
    // table's range all the same.
    const int start = std::clamp(channel.written, 0, int{kMaxVolume});
    const int set = nearest_volume(volume, level_db(channel, row_ms / 2));
    // A held note's envelope that stands still through the row at the volume
    // the channel plays needs nothing (no slide comes nearer): most rows of a
    // held note past its decay.
    if (!channel.released && set == start && want.front() == want.back()) return Step{0, start};
    Step best{0, start};
    double best_error = step_error(want, start, 0);
    if (set != start) {
        const double error = step_error(want, set, 0);
        if (error < best_error) {
            best = Step{static_cast<uint16_t>(kSetVolume + set), set};
            best_error = error;
        }
    }
    if (ticks < 2) return best;
    // An envelope never rises through a row: a slide away from every tick's
    // level only adds to the error of no effect, and is not weighed.
    const double start_db = floored_volume_db()[static_cast<std::size_t>(start)];
    const bool down = want.back() < start_db;
    const bool up = want.front() > start_db;
    for (int y = 1; y <= 15; ++y) {
        for (const int slide : {-y, y}) {
            if (slide < 0 ? !down : !up) continue;
            const double error = step_error(want, start, slide);
            if (error < best_error) {
                const int end = std::clamp(start + slide * static_cast<int>(ticks - 1), 0, int{kMaxVolume});
                best = Step{static_cast<uint16_t>(kVolumeSlide + (slide > 0 ? y << 4 : y)), end};
                best_error = error;
            }
        }
    }
    return best;
}

double Tails::loudness_db(int c, const Voices& voices) const {
    const Channel& channel = channels_[c];
    if (channel.envelope == nullptr) return volume_db(voices[c].volume);
    return volume_db(voices[c].volume) + heard_db(channel, 0);
}

int Tails::quietest(ChannelSet among, const Voices& voices) const {
    int best = among.lowest();
    double best_db = loudness_db(best, voices);
    for (among.erase(best); !among.empty(); among.erase(among.lowest())) {
        const int c = among.lowest();
        const double db = loudness_db(c, voices);
        if (db < best_db) {
            best = c;
            best_db = db;
        }
    }
    return best;
}

// How much nearer the envelope `step` keeps the note through the row than no
// effect, or with `against_set` than the set volume nearest the envelope in
// the middle of the row, in decibels, the mean over its ticks: what the note
// plays off its envelope in this row if the step waits. The ticks' levels are
// weighed as choose_step weighs them, so that a step is worth what it was
// chosen for.
double Tails::step_loss_db(const Channel& channel, int volume, double row_ms, int speed, const Step& step,
                           bool against_set) const {
    Ticks wanted{};
    const std::span<const double> want = wanted_levels(channel, volume, row_ms, speed, wanted);
    const std::size_t ticks = want.size();
    const int start = std::clamp(channel.written, 0, int{kMaxVolume});
    const double instead = against_set ? step_error(want, nearest_volume(volume, level_db(channel, row_ms / 2)), 0)
                                       : step_error(want, start, 0);
    double with_step = step_error(want, start, 0);
    if ((step.effect & 0xF00) == kSetVolume) {
        with_step = step_error(want, step.effect & 0xFF, 0);
    } else if ((step.effect & 0xF00) == kVolumeSlide) {
        const int up = (step.effect >> 4) & 0x0F;
        with_step = step_error(want, start, up != 0 ? up : -(step.effect & 0x0F));
    }
    return std::max(instead - with_step, 0.0) / static_cast<double>(ticks);
}

void Tails::plan(const PatternRow& cells, int channels, const Voices& voices, const NoteCuts& cuts, SpeedBpm now) {
    row_ms_ = now.speed * 2500.0 / std::max<uint16_t>(now.bpm, 1);
    speed_ = now.speed;
    if (!writes_steps_) return;
    for (int c = 0; c < channels; ++c) {
        Planned& planned = planned_[c];
        planned = Planned{};
        const Channel& channel = channels_[c];
        const ChannelCell& cell = cells[c];
        // Only a note past its own row has a step, and never in place of
        // what is there by now (a tempo change: no contender beats it).
        if (channel.envelope == nullptr || cell.sample_number != 0 || cell.effect != 0) continue;
        if (!channel.released && !cuts.sounding(c)) continue;
        planned.may_step = true;
        planned.volume = voices[c].volume;
    }
}

void Tails::place(PatternRow& cells, int channels, const Voices& voices, const NoteCuts& cuts) {
    for (int c = 0; c < channels; ++c) {
        Channel& channel = channels_[c];
        if (channel.envelope == nullptr) continue;
        if (!channel.released && !cuts.sounding(c)) {
            // Cut without a release: nothing left to follow.
            channel = Channel{};
            continue;
        }
        ChannelCell& cell = cells[c];
        const int volume = voices[c].volume;
        if (cell.sample_number != 0) {
            // The note's own row: it starts at the volume its cell sets, or
            // at its sample's where a delay took the effect column.
            channel.written = (cell.effect & 0xF00) == kSetVolume ? cell.effect & 0xFF
                                                                    : default_volume(slots_, cell.sample_number - 1);
            // A delayed note sounds from its delay's tick on, and its
            // envelope with it; counted from the row's start, a fast decay
            // would run up to a row ahead of the note.
            if ((cell.effect & 0xFF0) == EffectColumn::kNoteDelay)
                channel.elapsed_ms = -(cell.effect & 0xF) * row_ms_ / std::max(speed_, 1);
        } else if (channel.stepped) {
            // XM's volume column is its own: no contest, a step wherever it is free.
            if (channel.written < 0) channel.written = volume;
            const Step step = choose_step(channel, volume, row_ms_, speed_);
            if (step.effect != 0 && column_.place_tail_step(cell, step.effect)) channel.written = step.end_volume;
            if (channel.written == 0) end_tail(c);
        } else if (writes_steps_) {
            const Planned& planned = planned_[c];
            if (planned.taken) {
                channel.written = planned.step.end_volume;
            } else if (!channel.released && (cell.effect & 0xF00) == kSetVolume) {
                // A swell of this row: its volume under the envelope, as it
                // stands in the middle of the row (the row as plan() saw it).
                const int target = nearest_volume(volume, level_db(channel, row_ms_ / 2));
                cell.effect = static_cast<uint16_t>(kSetVolume + target);
                channel.written = target;
            } else if (cell.effect == 0) {
                const Step step = planned_step(c);
                if (step.effect != 0 && column_.place_tail_step(cell, step.effect)) channel.written = step.end_volume;
            }
            // Fallen silent, with the volume 0 that cuts it.
            if (channel.released && channel.written == 0) end_tail(c);
        } else if (channel.released && scaled_volume(volume, level_db(channel, 0)) == 0) {
            end_tail(c);
        }
    }
}

void Tails::end_row(int channels, SpeedBpm now) {
    const double row_ms = now.speed * 2500.0 / std::max<uint16_t>(now.bpm, 1);
    for (int c = 0; c < channels; ++c) {
        Channel& channel = channels_[c];
        if (channel.envelope != nullptr) channel.elapsed_ms += row_ms;
    }
}

}  // namespace kervo
