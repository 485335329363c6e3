#pragma once
// Which sample a SoundFont preset plays for one key, and how: the preset and
// instrument zones that cover the key resolved into one playable zone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "kit/soundfont.h"

namespace kervo::kit {

struct PlayedZone {
    uint32_t sample = 0;  // index into SoundFont::samples
    int root_key = 60;    // the key at which the sample sounds its own pitch
    // Cents added to every key: coarse and fine tune of both levels and the
    // sample's pitch correction.
    int32_t tune_cents = 0;
    int32_t scale_cents = 100;  // cents per key away from the root
    // Frames of the sample data, every address offset applied and checked:
    // start < end, and when looped start <= start_loop < end_loop <= end.
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t start_loop = 0;
    uint32_t end_loop = 0;  // first frame after the loop
    bool looped = false;
    // initialAttenuation of both levels added, as the envelope's generators are.
    int32_t attenuation_cb = 0;
    // The volume envelope and the vibrato LFO, each generator the sum of
    // the instrument's (own or global, else the SoundFont default) and the
    // preset's (own or global, else 0), as SoundFont players add them.
    struct Shape {
        int32_t delay_tc = -12000, attack_tc = -12000, hold_tc = -12000, decay_tc = -12000;
        int32_t sustain_cb = 0;
        int32_t release_tc = -12000;
        int32_t key_to_hold_tc = 0, key_to_decay_tc = 0;  // per key above 60, taken off
        int32_t vibrato_cents = 0;
        int32_t vibrato_delay_tc = -12000;
        int32_t vibrato_frequency_ac = 0;

        friend bool operator==(const Shape&, const Shape&) = default;
    } shape;

    // The rate (Hz) at which the data sound `key`, as the SoundFont plays it.
    double rate_for_key(const SoundFont& font, int key) const;
};

// The most zones layers_for_key gathers for a key. Real banks layer a key
// with a handful (8 at most in FluidR3's presets, 6 in TimGM6mb's: stereo
// pairs over layered instruments); a hostile bank that gives one key every
// pairing of thousands of preset and instrument zones would otherwise cost
// their product in time and memory.
inline constexpr std::size_t kMostLayers = 32;

// The zones that presets play for keys. Each instrument's zones per key are
// worked out once, so that a bank with many zones costs time in proportion to
// its zones rather than to zones times keys times presets.
class ZoneResolver {
public:
    explicit ZoneResolver(const SoundFont& font) : font_(font) {}
    // The first zone of the preset, and within it of its instrument, whose key
    // and velocity ranges hold key and velocity (velocity -1: any velocity),
    // naming a usable sample. Unusable references (indices past the tables) are
    // skipped.
    std::optional<PlayedZone> zone_for_key(const Preset& preset, int key, int velocity);
    // Every zone that sounds at once for key and velocity (0..127): a bank
    // layers sounds by giving a key zones in several of a preset's
    // instruments, or several zones of one instrument (a stereo pair's two
    // halves among them). The first is zone_for_key's; kMostLayers at most.
    std::vector<PlayedZone> layers_for_key(const Preset& preset, int key, int velocity);

private:
    // For one instrument and velocity: each key's usable zones in their
    // order, kMostLayers at most, key k's being zones[offsets[k]] up to
    // zones[offsets[k + 1]].
    struct KeyZones {
        std::array<uint16_t, 129> offsets{};
        std::vector<int32_t> zones;
    };
    const KeyZones& key_zones(uint16_t instrument, int velocity);

    const SoundFont& font_;
    std::map<std::pair<uint16_t, int>, KeyZones> key_zones_;
};

}  // namespace kervo::kit
