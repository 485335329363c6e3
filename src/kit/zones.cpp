/*
 * Resolves a key and velocity on a SoundFont preset to the zones that sound, each flattened into
 * one PlayedZone with its pitch, envelope, vibrato and frame bounds. Both lookups walk the
 * preset's zones in order, take the instrument's zones for the key from a table that key_zones
 * builds once per instrument and velocity, and hand a match to played_zone. That function indexes
 * the samples unchecked, relying on key_zones to have dropped zones whose sample is out of range
 * or unusable.
 */
#include "kit/zones.h"

#include <algorithm>
#include <cmath>

namespace kervo::kit {

namespace {

constexpr int64_t kCoarseOffsetFrames = 32768;
constexpr int32_t kMostTuneCents = 12000;
constexpr int32_t kMostScaleCents = 1200;

// Both ends are inclusive: 0x7F3C covers 60 to 127. A missing range admits everything, and so does
// a negative value, which lets a caller of zone_for_key ignore velocity.
bool in_range(std::optional<uint16_t> range, int value) {
    if (!range) return true;
    const int low = *range & 0xFF, high = *range >> 8;  // low byte first in the file
    return value < 0 || (value >= low && value <= high);
}

// A zone's own value, else its set's global zone's, else none.
std::optional<uint16_t> value_of(const Zone& zone, const ZoneSet& set, Generator g) {
    // Tests whether the amount is set, not whether it is nonzero, so a zone's own 0 still
    // overrides the global zone.
    if (auto own = zone.get(g)) return own;
    if (set.global) return set.global->get(g);
    return std::nullopt;
}

// The cast restores the sign, so a raw 0xFFFF gives -1; `fallback` comes back unchanged when
// neither zone sets the generator.
int32_t signed_value(const Zone& zone, const ZoneSet& set, Generator g, int32_t fallback) {
    const auto value = value_of(zone, set, g);
    return value ? static_cast<int16_t>(*value) : fallback;  // amounts are signed 16-bit words
}

}  // namespace

// Each key away from the root adds scale_cents, and 1200 cents double the rate: with root 60,
// scale 100 and no tuning, key 72 plays 44100 Hz data at 88200 Hz.
double PlayedZone::rate_for_key(const SoundFont& font, int key) const {
    const double cents = tune_cents + static_cast<double>(key - root_key) * scale_cents;
    return font.samples[sample].sample_rate * std::exp2(cents / 1200.0);
}

namespace {

// Instrument amounts replace the defaults, while preset amounts are added on top, so an unset
// preset generator counts as 0. `iz` must set its own sample id, as the global zone is not
// consulted for it.
PlayedZone played_zone(const SoundFont& font, const Preset& preset, const Zone& pz, const ZoneSet& instrument,
                       const Zone& iz) {
    const uint16_t sample_index = *iz.get(kSampleId);
    const SampleHeader& s = font.samples[sample_index];
    PlayedZone played;
    played.sample = sample_index;
    // The fallback of -1 lies outside the key range, so an unset override falls through to the
    // header's pitch, while an override of key 0 still counts.
    const int32_t overriding = signed_value(iz, instrument, kOverridingRootKey, -1);
    played.root_key = overriding >= 0 && overriding <= 127 ? overriding
                      : s.original_pitch <= 127       ? s.original_pitch
                                                      : 60;  // 255: unpitched
    // Preset-level tuning adds to the instrument's.
    played.tune_cents = (signed_value(iz, instrument, kCoarseTune, 0) + signed_value(pz, preset, kCoarseTune, 0)) * 100 +
                        signed_value(iz, instrument, kFineTune, 0) + signed_value(pz, preset, kFineTune, 0) +
                        s.pitch_correction;
    played.scale_cents =
        signed_value(iz, instrument, kScaleTuning, 100) + signed_value(pz, preset, kScaleTuning, 0);
    played.attenuation_cb = signed_value(iz, instrument, kInitialAttenuation, 0) +
                            signed_value(pz, preset, kInitialAttenuation, 0);
    // The fallback stands in for the instrument's amount only; the preset's is still added to it.
    const auto summed = [&](Generator g, int32_t fallback) {
        return signed_value(iz, instrument, g, fallback) + signed_value(pz, preset, g, 0);
    };
    PlayedZone::Shape& shape = played.shape;
    // The field's initial value is passed as the default before the sum overwrites it.
    shape.delay_tc = summed(kDelayVolEnv, shape.delay_tc);
    shape.attack_tc = summed(kAttackVolEnv, shape.attack_tc);
    shape.hold_tc = summed(kHoldVolEnv, shape.hold_tc);
    shape.decay_tc = summed(kDecayVolEnv, shape.decay_tc);
    shape.sustain_cb = summed(kSustainVolEnv, shape.sustain_cb);
    shape.release_tc = summed(kReleaseVolEnv, shape.release_tc);
    shape.key_to_hold_tc = summed(kKeynumToVolEnvHold, 0);
    shape.key_to_decay_tc = summed(kKeynumToVolEnvDecay, 0);
    shape.vibrato_cents = summed(kVibLfoToPitch, 0);
    shape.vibrato_delay_tc = summed(kDelayVibLfo, shape.vibrato_delay_tc);
    shape.vibrato_frequency_ac = summed(kFreqVibLfo, 0);
    // Ten octaves either way, and at most an octave a key, is more than any
    // bank means; beyond that the rates would leave every usable range.
    played.tune_cents = std::clamp(played.tune_cents, -kMostTuneCents, kMostTuneCents);
    // A scale of 0 is kept: every key then sounds at the same rate.
    played.scale_cents = std::clamp(played.scale_cents, 0, kMostScaleCents);

    // Coarse steps and fine frames add up in 64 bits, so negative or large sums can be
    // range-checked before narrowing: coarse 2 with fine -100 moves a point by 65436 frames.
    const auto offset = [&](Generator fine, Generator coarse) {
        return int64_t{signed_value(iz, instrument, fine, 0)} +
               kCoarseOffsetFrames * signed_value(iz, instrument, coarse, 0);
    };
    int64_t start = int64_t{s.start} + offset(kStartAddrsOffset, kStartAddrsCoarseOffset);
    int64_t end = int64_t{s.end} + offset(kEndAddrsOffset, kEndAddrsCoarseOffset);
    // If either bound is bad, both return to the header's. This precedes the loop test, which must
    // compare against the bounds finally kept.
    if (!(start >= 0 && start < end && end <= font.sample_data_frames)) start = s.start, end = s.end;
    const int64_t start_loop = int64_t{s.start_loop} + offset(kStartloopAddrsOffset, kStartloopAddrsCoarseOffset);
    const int64_t end_loop = int64_t{s.end_loop} + offset(kEndloopAddrsOffset, kEndloopAddrsCoarseOffset);
    // All four lie within the checked sample data, so they fit 32 bits.
    played.start = static_cast<uint32_t>(start);
    played.end = static_cast<uint32_t>(end);
    const auto modes = value_of(iz, instrument, kSampleModes);
    // Modes 1 and 3 loop; 3 (loop until release, then play on) has no
    // release in a module and loops for as long as the note lasts.
    played.looped = modes && (*modes & 1) != 0 && start <= start_loop && start_loop + 2 <= end_loop &&
                    end_loop <= end;
    // A loop that leaves the bounds or is shorter than two frames is dropped rather than repaired,
    // and the sound plays once.
    if (played.looped) {
        played.start_loop = static_cast<uint32_t>(start_loop);
        played.end_loop = static_cast<uint32_t>(end_loop);
    }
    return played;
}

}  // namespace

// Stores the lists of all 128 keys in one array: those of key k run from offsets[k] up to, but not
// including, offsets[k + 1]. Zones keep their order in the instrument, and a key that already has
// kMostLayers takes no more.
const ZoneResolver::KeyZones& ZoneResolver::key_zones(uint16_t instrument_index, int velocity) {
    const auto key = std::make_pair(instrument_index, velocity);
    if (auto known = key_zones_.find(key); known != key_zones_.end()) return known->second;
    std::array<std::vector<int32_t>, 128> by_key;
    const ZoneSet& instrument = font_.instruments[instrument_index];
    for (std::size_t z = 0; z < instrument.zones.size(); ++z) {
        const Zone& iz = instrument.zones[z];
        if (!in_range(value_of(iz, instrument, kVelRange), velocity)) continue;
        const uint16_t sample_index = *iz.get(kSampleId);
        if (sample_index >= font_.samples.size() || !font_.samples[sample_index].usable) continue;
        const auto range = value_of(iz, instrument, kKeyRange);
        // Capping the high end at 127 keeps by_key's index in bounds; a range whose low end
        // exceeds its high end covers no key.
        const int low = range ? (*range & 0xFF) : 0, high = range ? std::min(*range >> 8, 127) : 127;
        for (int k = low; k <= high; ++k)
            if (by_key[static_cast<std::size_t>(k)].size() < kMostLayers)
                by_key[static_cast<std::size_t>(k)].push_back(static_cast<int32_t>(z));
    }
    KeyZones& zones = key_zones_[key];
    for (std::size_t k = 0; k < by_key.size(); ++k) {
        zones.offsets[k] = static_cast<uint16_t>(zones.zones.size());
        zones.zones.insert(zones.zones.end(), by_key[k].begin(), by_key[k].end());
    }
    // One entry past the last key, so that key 127 has an end too.
    zones.offsets[by_key.size()] = static_cast<uint16_t>(zones.zones.size());
    return zones;
}

// Returns the first match only. A preset zone whose instrument has nothing for the key does not
// end the search; the next one is tried.
std::optional<PlayedZone> ZoneResolver::zone_for_key(const Preset& preset, int key, int velocity) {
    if (key < 0 || key > 127) return std::nullopt;
    for (const Zone& pz : preset.zones) {
        if (!in_range(value_of(pz, preset, kKeyRange), key) || !in_range(value_of(pz, preset, kVelRange), velocity))
            continue;
        const uint16_t instrument_index = *pz.get(kInstrument);
        if (instrument_index >= font_.instruments.size()) continue;
        const KeyZones& zones = key_zones(instrument_index, velocity);
        const auto k = static_cast<std::size_t>(key);
        if (zones.offsets[k] == zones.offsets[k + 1]) continue;
        const ZoneSet& instrument = font_.instruments[instrument_index];
        return played_zone(font_, preset, pz, instrument,
                           instrument.zones[static_cast<std::size_t>(zones.zones[zones.offsets[k]])]);
    }
    return std::nullopt;
}

// Unlike zone_for_key, this needs a real velocity and returns nothing for a negative one. Layers
// come in preset zone order, then instrument zone order.
std::vector<PlayedZone> ZoneResolver::layers_for_key(const Preset& preset, int key, int velocity) {
    std::vector<PlayedZone> layers;
    if (key < 0 || key > 127 || velocity < 0 || velocity > 127) return layers;
    const auto k = static_cast<std::size_t>(key);
    for (const Zone& pz : preset.zones) {
        if (!in_range(value_of(pz, preset, kKeyRange), key) || !in_range(value_of(pz, preset, kVelRange), velocity))
            continue;
        const uint16_t instrument_index = *pz.get(kInstrument);
        if (instrument_index >= font_.instruments.size()) continue;
        const ZoneSet& instrument = font_.instruments[instrument_index];
        const KeyZones& zones = key_zones(instrument_index, velocity);
        for (std::size_t i = zones.offsets[k]; i < zones.offsets[k + 1]; ++i) {
            // key_zones limits one instrument's zones per key; this limits the total across the
            // preset's zones.
            if (layers.size() == kMostLayers) return layers;
            layers.push_back(played_zone(font_, preset, pz, instrument,
                                         instrument.zones[static_cast<std::size_t>(zones.zones[i])]));
        }
    }
    return layers;
}

}  // namespace kervo::kit
