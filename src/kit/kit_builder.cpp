#include "kit/kit_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "config/note_name.h"
#include "kit/kit_sample.h"
#include "samples/reference_rate.h"
#include "base/byte_io.h"
#include "base/output_file.h"
#include "samples/sample_writing.h"
#include "timeline/module_traits.h"
#include "timeline/timeline.h"

namespace kervo::kit {

namespace {

constexpr uint16_t kMelodicBank = 0;
constexpr uint16_t kDrumBank = 128;
constexpr int kFirstDrumKey = 35;  // Acoustic Bass Drum
constexpr int kLastDrumKey = 81;   // Open Triangle
// Keys outside a piano's are seldom played; a program's candidates are spread
// over the keys its zones cover within them.
constexpr int kLowestKey = 21;
constexpr int kHighestKey = 108;
// The keys of a five-octave keyboard, C2 to C7 in General MIDI's naming,
// within which songs play most of their notes.
constexpr int kCommonLowestKey = 36;
constexpr int kCommonHighestKey = 96;
// The module pitches a song plays without `extend`, 48..83 (timeline.h): a
// candidate plays from 12 keys below its base note to 23 above, and between
// two candidates the nearer base note wins. One key is kept spare either side,
// as fitting a loop into whole words may move a base note by one.
constexpr int kLowestPitch = kPitchLow;
constexpr int kHighestPitch = kPitchHigh - 1;
constexpr int kKeysBelowBase = 11;
constexpr int kKeysAboveBase = 22;
constexpr std::size_t kStemLength = 10;  // keeps names within the 18 characters a slot shows
// An XM note plays key + relative note above C-0, which the format holds up
// to B-9 (119); libopenmpt and xmp hold a note's rate at about 443 kHz, the
// rate of note 117, so higher notes all sound at that pitch (measured
// with a looped tone). A sample's relative note is 60 less its base note
// (xm_tuning), so a key k plays note k - 12 + 60 - base. The lowest
// candidate of a program serves every key below it and the highest every key
// above, the others only keys between their neighbours' base notes: the
// first base note keeps key 12 at note 1 or above, the last keeps key 107 at
// note 115 or below. One note is kept spare either side, as a base note may
// move by one when the rate is declared.
constexpr int kXmLowestNote = 1;
constexpr int kXmHighestNote = 115;
constexpr int kXmHighestFirstBase = kXmKeyLow - 12 + 60 - kXmLowestNote;       // 59
constexpr int kXmLowestLastBase = (kXmKeyHigh - 1) - 12 + 60 - kXmHighestNote;  // 40
// A drum plays its sample at one pitch, module pitch p being XM note p - 12.
constexpr int kXmLowestDrumPitch = kXmLowestNote + 12;
constexpr int kXmHighestDrumPitch = kXmHighestNote + 12;

std::optional<PlayedZone> zone_at(ZoneResolver& zones, const Preset& preset, int key) {
    if (auto zone = zones.zone_for_key(preset, key, kChosenVelocity)) return zone;
    return zones.zone_for_key(preset, key, -1);
}

// Sample names reduced to letters, digits and '-', each sample's stem unique.
class Names {
public:
    explicit Names(const SoundFont& font) : font_(font) {}

    std::string stem(uint32_t sample) {
        if (auto known = stems_.find(sample); known != stems_.end()) return known->second;
        std::string stem;
        for (char c : font_.samples[sample].name) {
            if (stem.size() == kStemLength) break;
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (plain) stem += c;
        }
        // Names that agree in their first letters get the sample's number in place
        // of their last ones.
        if (stem.empty() || taken_stems_.count(stem) != 0) {
            const std::string number = std::to_string(sample);
            stem = stem.substr(0, kStemLength > number.size() ? kStemLength - number.size() : 0) + number;
        }
        taken_stems_.insert(stem);
        return stems_[sample] = stem;
    }
    // `wanted` or, when another sample took it, a numbered variant.
    std::string file(const std::string& wanted) {
        std::string name = wanted + ".wav";
        for (int n = 2; taken_files_.count(name) != 0; ++n) name = wanted + "-" + std::to_string(n) + ".wav";
        taken_files_.insert(name);
        return name;
    }

private:
    const SoundFont& font_;
    std::map<uint32_t, std::string> stems_;
    std::set<std::string> taken_stems_, taken_files_;
};

// The base notes of an XM program's candidates, one for each run of keys
// (from[i]..to[i], ascending, within the XM keys), that make the converter's
// nearest-base rule send the fewest keys of a run to another run's sample;
// among equal choices, the one whose base notes lie nearest their runs'
// middles. The converter sends a key to the candidate whose base note is
// nearest, the earlier on a tie, so between two base notes the lower half
// of the keys, the middle one with it, goes to the lower candidate.
std::vector<int> xm_bases(const std::vector<int>& from, const std::vector<int>& to) {
    constexpr int kKeys = kXmKeyHigh - kXmKeyLow;
    const std::size_t runs = from.size();
    // wrong[i][k]: keys up to kXmKeyLow + k - 1 that run i would take from another run.
    std::vector<std::array<int, kKeys + 1>> wrong(runs);
    for (std::size_t i = 0; i < runs; ++i) {
        wrong[i][0] = 0;
        for (int k = 0; k < kKeys; ++k) {
            const int key = kXmKeyLow + k;
            bool other = false;
            for (std::size_t j = 0; j < runs; ++j) other = other || (j != i && key >= from[j] && key <= to[j]);
            wrong[i][static_cast<std::size_t>(k) + 1] = wrong[i][static_cast<std::size_t>(k)] + (other ? 1 : 0);
        }
    }
    // Keys first..last (inclusive) given to run i that belong to another.
    const auto misplaced = [&](std::size_t i, int first, int last) {
        if (last < first) return 0;
        return wrong[i][static_cast<std::size_t>(last - kXmKeyLow) + 1] - wrong[i][static_cast<std::size_t>(first - kXmKeyLow)];
    };
    // A misplaced key outweighs any distance from the middles (at most 16 * 96).
    constexpr long kMisplaced = 4096;
    const auto distance = [&](std::size_t i, int base) { return std::abs(base - (from[i] + to[i]) / 2); };
    constexpr long kNone = std::numeric_limits<long>::max();
    std::vector<std::array<long, kKeys>> best(runs);
    std::vector<std::array<int, kKeys>> before(runs);
    for (int b = 0; b < kKeys; ++b) {
        const int base = kXmKeyLow + b;
        best[0][static_cast<std::size_t>(b)] =
            base > kXmHighestFirstBase ? kNone : kMisplaced * misplaced(0, kXmKeyLow, base) + distance(0, base);
    }
    for (std::size_t i = 1; i < runs; ++i) {
        for (int b = 0; b < kKeys; ++b) {
            const int base = kXmKeyLow + b;
            long chosen = kNone;
            for (int a = 0; a < b; ++a) {
                const long earlier = best[i - 1][static_cast<std::size_t>(a)];
                if (earlier == kNone) continue;
                const int lower = kXmKeyLow + a;
                const int middle = (lower + base) / 2;
                const long cost = earlier + kMisplaced * (misplaced(i - 1, lower + 1, middle) + misplaced(i, middle + 1, base));
                if (cost < chosen) chosen = cost, before[i][static_cast<std::size_t>(b)] = a;
            }
            best[i][static_cast<std::size_t>(b)] = chosen == kNone ? kNone : chosen + distance(i, base);
        }
    }
    int last = -1;
    long least = kNone;
    for (int b = kXmLowestLastBase - kXmKeyLow; b < kKeys; ++b) {
        const long cost = best[runs - 1][static_cast<std::size_t>(b)];
        if (cost == kNone) continue;
        const long total = cost + kMisplaced * misplaced(runs - 1, kXmKeyLow + b + 1, kXmKeyHigh - 1);
        if (total < least) least = total, last = b;
    }
    std::vector<int> bases(runs);
    for (std::size_t i = runs; i-- > 0;) {
        bases[i] = kXmKeyLow + last;
        if (i > 0) last = before[i][static_cast<std::size_t>(last)];
    }
    return bases;
}

// Whether two zones play the same sound in the same way.
bool same_zone(const PlayedZone& a, const PlayedZone& b) {
    return a.sample == b.sample && a.root_key == b.root_key && a.tune_cents == b.tune_cents &&
           a.scale_cents == b.scale_cents && a.start == b.start && a.end == b.end && a.looped == b.looped &&
           a.start_loop == b.start_loop && a.end_loop == b.end_loop;
}

class Planner {
public:
    Planner(const SoundFont& font, KitFormat format, SampleFile* file)
        : font_(font), xm_(format == KitFormat::kXm), file_(file), resolver_(font), names_(font) {}

    KitPlan plan() {
        for (int program = 0; program < 128; ++program) {
            if (const Preset* preset = find_preset(font_, kMelodicBank, static_cast<uint16_t>(program)))
                plan_.programs[static_cast<std::size_t>(program)] = xm_ ? xm_candidates(*preset) : candidates(*preset);
            if (!plan_.default_program && !plan_.programs[static_cast<std::size_t>(program)].empty())
                plan_.default_program = program;
        }
        const Preset* drums = find_preset(font_, kDrumBank, 0);
        for (const Preset& preset : font_.presets)
            if (drums == nullptr && preset.bank == kDrumBank) drums = &preset;
        if (drums != nullptr) {
            for (int key = kFirstDrumKey; key <= kLastDrumKey; ++key)
                if (auto zone = sounding_zone(*drums, key))
                    plan_.drums[static_cast<std::size_t>(key)] = drum(*drums, *zone, key);
        }
        return std::move(plan_);
    }

private:
    // The candidates of one program. Their base notes are spaced at most 24 keys
    // apart, so that every key of the covered range is nearest to a base note that
    // plays it within the module's pitch range; each plays the zone that the
    // SoundFont plays in the middle of the keys it serves.
    std::vector<std::size_t> candidates(const Preset& preset) {
        std::array<std::optional<PlayedZone>, 128> zones{};
        int lowest = 128, highest = -1;
        for (int key = 0; key < 128; ++key) {
            zones[static_cast<std::size_t>(key)] = sounding_zone(preset, key);
            if (zones[static_cast<std::size_t>(key)]) lowest = std::min(lowest, key), highest = std::max(highest, key);
        }
        if (highest < 0) return {};
        int low = std::max(lowest, kLowestKey), high = std::min(highest, kHighestKey);
        if (low > high) low = lowest, high = highest;

        std::vector<int> bases;
        const int width = high - low + 1;
        constexpr int kOneCandidate = kKeysBelowBase + kKeysAboveBase + 1;
        constexpr int kSpacing = 2 * kKeysBelowBase;
        if (width <= kOneCandidate) {
            bases.push_back(std::clamp((low + high) / 2, high - kKeysAboveBase, low + kKeysBelowBase));
        } else {
            const int count = std::min(kMostCandidates, (width - kKeysBelowBase + kSpacing - 1) / kSpacing);
            const int first = low + kKeysBelowBase;
            const int last = std::min(high - kKeysAboveBase, first + (count - 1) * kSpacing);
            for (int i = 0; i < count; ++i)
                bases.push_back(first + static_cast<int>(std::lround(static_cast<double>(last - first) * i / (count - 1))));
        }

        std::vector<std::size_t> chosen;
        for (std::size_t i = 0; i < bases.size(); ++i) {
            const int from = i == 0 ? low : (bases[i - 1] + bases[i]) / 2 + 1;
            const int to = i + 1 == bases.size() ? high : (bases[i] + bases[i + 1]) / 2;
            const int middle = (from + to) / 2;
            // The covered key nearest the middle of the served keys.
            std::optional<PlayedZone> zone;
            int zone_key = middle;
            for (int d = 0; d < 128 && !zone; ++d) {
                for (int key : {middle - d, middle + d})
                    if (!zone && key >= 0 && key < 128 && zones[static_cast<std::size_t>(key)])
                        zone = zones[static_cast<std::size_t>(key)], zone_key = key;
            }
            chosen.push_back(melodic(preset, *zone, zone_key, bases[i], middle));
        }
        return chosen;
    }

    // XM's candidates of one program: a key's sample is its instrument's keymap
    // entry, so each run of keys that the SoundFont plays with one zone gets a
    // candidate of its own, up to an instrument's 16, and the eight octaves
    // need no squeeze. The converter sends a key to the candidate whose base
    // note lies nearest, so the base notes are placed where that sends each
    // key to its own run's candidate as far as it can (xm_bases).
    std::vector<std::size_t> xm_candidates(const Preset& preset) {
        std::array<std::optional<PlayedZone>, 128> zones{};
        int lowest = 128, highest = -1, lowest_xm = 128, highest_xm = -1;
        for (int key = 0; key < 128; ++key) {
            auto& zone = zones[static_cast<std::size_t>(key)];
            zone = sounding_zone(preset, key);
            if (!zone) continue;
            lowest = std::min(lowest, key), highest = std::max(highest, key);
            if (key >= kXmKeyLow && key < kXmKeyHigh) lowest_xm = std::min(lowest_xm, key), highest_xm = std::max(highest_xm, key);
        }
        if (highest < 0) return {};
        // The keys an XM can name, or all the preset covers when it covers none of them.
        const int low = highest_xm >= 0 ? lowest_xm : lowest, high = highest_xm >= 0 ? highest_xm : highest;

        struct Run {
            int from, to;
            int zone_key;  // a key of the run that the SoundFont plays with its zone
        };
        std::vector<Run> runs;
        for (int key = low; key <= high; ++key) {
            const auto& zone = zones[static_cast<std::size_t>(key)];
            if (!zone) {  // a key no zone covers goes with the run before it
                runs.back().to = key;
                continue;
            }
            if (runs.empty() || !same_zone(*zones[static_cast<std::size_t>(runs.back().zone_key)], *zone)) {
                runs.push_back(Run{key, key, key});
            } else {
                runs.back().to = key;
            }
        }
        // Past an instrument's samples, two neighbouring runs become one, which
        // plays the zone of its middle: the keys of the other zone then sound
        // a recording of another key, which dies away otherwise (FluidR3's
        // piano at key 48 played its key 46's and was 8 dB off FluidSynth).
        // The pair chosen moves the fewest keys that songs play most, those of
        // the five octaves from C2 to C7, and then covers the fewest keys
        // together (the lowest such pair).
        const auto moved = [&](std::size_t pair) {
            const int middle = (runs[pair].from + runs[pair + 1].to) / 2;
            const Run& other = middle <= runs[pair].to ? runs[pair + 1] : runs[pair];
            const int common = std::max(0, std::min(other.to, kCommonHighestKey) - std::max(other.from, kCommonLowestKey) + 1);
            return std::make_pair(common, runs[pair + 1].to - runs[pair].from);
        };
        while (runs.size() > static_cast<std::size_t>(kMostXmCandidates)) {
            std::size_t pair = 0;
            for (std::size_t i = 1; i + 1 < runs.size(); ++i)
                if (moved(i) < moved(pair)) pair = i;
            Run merged{runs[pair].from, runs[pair + 1].to, 0};
            const int middle = (merged.from + merged.to) / 2;
            merged.zone_key = middle <= runs[pair].to ? runs[pair].zone_key : runs[pair + 1].zone_key;
            runs[pair] = merged;
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(pair) + 1);
        }

        std::vector<int> bases;
        for (const Run& run : runs) bases.push_back((run.from + run.to) / 2);
        if (bases.size() > 1) {
            std::vector<int> from, to;
            for (const Run& run : runs) from.push_back(run.from), to.push_back(run.to);
            bases = xm_bases(from, to);
        } else {
            // A program of one sound serves every key with it, wherever its base
            // note lies: as low as the SoundFont's data allow, so that they keep
            // their rate (the module plays a sample at 8363 Hz at its base note
            // and faster above).
            const PlayedZone& zone = *zones[static_cast<std::size_t>(runs[0].zone_key)];
            const int key = tuning_key(zone, bases[0]);
            const double octaves = std::log2(zone.rate_for_key(font_, key) / kReferenceRate);
            bases[0] = std::clamp(static_cast<int>(std::ceil(key - 12.0 * octaves - 1e-6)), kXmLowestLastBase,
                                  kXmHighestFirstBase);
        }

        std::vector<std::size_t> chosen;
        for (std::size_t i = 0; i < runs.size(); ++i)
            chosen.push_back(melodic(preset, *zones[static_cast<std::size_t>(runs[i].zone_key)], runs[i].zone_key,
                                     bases[i], (runs[i].from + runs[i].to) / 2));
        return chosen;
    }

    // The key at which a zone is tuned: its root when it moves a semitone a
    // key, as the converter does, else the middle of the keys it serves.
    static int tuning_key(const PlayedZone& zone, int middle) { return zone.scale_cents == 100 ? zone.root_key : middle; }

    // `zone` is what the preset plays at `zone_key`.
    std::size_t melodic(const Preset& preset, const PlayedZone& zone, int zone_key, int base, int middle) {
        // The converter moves a semitone a key. A zone that moves otherwise (sound
        // effects often barely move) is tuned at the middle of the keys its
        // candidate serves, and moves a semitone a key from there.
        const int key = tuning_key(zone, middle);
        const double source = zone.rate_for_key(font_, key);
        // The data play at the reference rate at module pitch 60, so for `base` to
        // sound there `key` must sound at this rate.
        const double target = kReferenceRate * std::exp2((key - base) / 12.0);
        std::ostringstream identity;
        // The layers that sound with the zone may change across the keys it
        // serves; those of the middle ones stand for all.
        const VolumeEnvelope envelope = envelope_of(preset, zone, middle, zone_key, key);
        identity << "m " << identity_of(zone) << ' ' << zone.tune_cents << ' ' << key << ' ' << base
                 << shape_of(zone, envelope);
        return add(identity.str(), names_.stem(zone.sample) + "_" + std::to_string(base), zone, source, target,
                   static_cast<int16_t>(key), envelope);
    }

    // A drum plays at one module pitch: the highest at which its data need no
    // upsampling, within the module's range.
    std::size_t drum(const Preset& preset, const PlayedZone& zone, int key) {
        const double source = zone.rate_for_key(font_, key);
        const int pitch = std::clamp(static_cast<int>(std::floor(60.0 + 12.0 * std::log2(source / kReferenceRate) + 1e-6)),
                                     xm_ ? kXmLowestDrumPitch : kLowestPitch, xm_ ? kXmHighestDrumPitch : kHighestPitch);
        const double target = kReferenceRate * std::exp2((pitch - 60) / 12.0);
        std::ostringstream identity;
        const VolumeEnvelope envelope = envelope_of(preset, zone, key, key, key);
        identity << "d " << identity_of(zone) << ' ' << std::llround(source * 100.0) << ' ' << pitch
                 << shape_of(zone, envelope);
        return add(identity.str(), names_.stem(zone.sample) + "_d" + std::to_string(key), zone, source, target,
                   static_cast<int16_t>(key), envelope);
    }

    // A sample's envelope and vibrato lines are part of its sound: programs
    // that play one zone with other envelopes get a file each. MOD and MTM
    // kits once shared the file, with the lines of the first program that
    // played it, so that a song playing both needed one sample fewer of the
    // 31; but FluidR3's strings (48) then rang with its tremolo strings' (44)
    // release and sustain, 10 dB off FluidSynth at key 60 against 5.4 with
    // their own.
    std::string shape_of(const PlayedZone& zone, const VolumeEnvelope& e) const {
        std::ostringstream text;
        text << " e " << e.attack_ms << ' ' << e.hold_ms << ' ' << e.decay_ms << ' ' << int{e.sustain} << ' '
             << e.release_ms;
        if (const auto v = vibrato_line(zone.shape))
            text << " v " << v->depth_cents << ' ' << v->rate_centihertz << ' ' << v->delay_ms;
        return text.str();
    }

    // The zone whose sample the kit writes for `key`: the first the preset
    // plays there, unless another zone sounding with it is four times as
    // loud (6 dB) or more: the module plays one sample for the note, and that
    // should be the one the key is heard as. TimGM6mb's church organ sounds a
    // recorded organ 11 dB above a soft octave wave, its first zone.
    std::optional<PlayedZone> sounding_zone(const Preset& preset, int key) {
        std::optional<PlayedZone> zone = zone_at(resolver_, preset, key);
        if (!zone) return zone;
        const std::vector<PlayedZone> layers = resolver_.layers_for_key(preset, key, kChosenVelocity);
        if (layers.size() < 2 || !same_zone(layers.front(), *zone)) return zone;
        constexpr double kOutweighs = 4.0;
        const double first = power_of(layers.front());
        const PlayedZone* loudest = &layers.front();
        double most = first;
        for (const PlayedZone& layer : layers) {
            const double power = power_of(layer);
            if (power > most) most = power, loudest = &layer;
        }
        return most >= kOutweighs * first ? *loudest : *zone;
    }

    // The envelope line of `zone`, which the preset plays at `zone_key` (and
    // most likely at `layer_key`, where the layers are gathered), for a sample
    // tuned at `key`. A key that sounds several zones at once (layers
    // of other instruments, whose attacks and releases differ) gets the line
    // that follows their sum, as its module note plays `zone`'s sample alone.
    VolumeEnvelope envelope_of(const Preset& preset, const PlayedZone& zone, int layer_key, int zone_key, int key) {
        const VolumeEnvelope own = envelope_line(zone.shape, key);
        const auto played_among = [&](std::vector<PlayedZone>& layers) {
            return std::find_if(layers.begin(), layers.end(), [&](const PlayedZone& layer) { return same_zone(layer, zone); });
        };
        std::vector<PlayedZone> layers = resolver_.layers_for_key(preset, layer_key, kChosenVelocity);
        auto played = played_among(layers);
        if (played == layers.end()) {  // a key the zone serves without covering it
            layers = resolver_.layers_for_key(preset, zone_key, kChosenVelocity);
            played = played_among(layers);
        }
        // A zone chosen at another velocity than the one the layers are
        // gathered at keeps its own line.
        if (played == layers.end()) return own;
        std::rotate(layers.begin(), played, played + 1);
        const bool alike = std::all_of(layers.begin(), layers.end(), [&](const PlayedZone& layer) {
            return same_line(envelope_line(layer.shape, key), own);
        });
        if (alike) return own;
        std::vector<SoundingLayer> sounding;
        for (const PlayedZone& layer : layers)
            sounding.push_back(SoundingLayer{layer.shape, power_of(layer)});
        return layered_envelope(sounding, key, xm_);
    }

    // A layer's power while held: its sample's mean square (of the loop,
    // which sounds for as long as the key is held, else of the whole sound)
    // less its attenuation. FluidSynth sounds 0.4 dB for every 10 centibels
    // of initialAttenuation (measured: a zone's 400 cB more play 16 dB
    // quieter), as the players of the cards the format was made for did, and
    // the banks are balanced for that.
    double power_of(const PlayedZone& layer) {
        constexpr double kDbPerCentibel = 0.04;
        const double attenuation_db = kDbPerCentibel * std::clamp(layer.attenuation_cb, 0, 1440);
        return mean_square(layer) * std::pow(10.0, -attenuation_db / 10.0);
    }

    double mean_square(const PlayedZone& layer) {
        if (file_ == nullptr) return 1.0;
        const uint32_t first = layer.looped ? layer.start_loop : layer.start;
        // A second or so of the sound tells its loudness; more only costs reading.
        constexpr uint32_t kMostFrames = 65536;
        const uint32_t count = std::min((layer.looped ? layer.end_loop : layer.end) - first, kMostFrames);
        const auto key = std::make_pair(first, count);
        if (auto known = mean_squares_.find(key); known != mean_squares_.end()) return known->second;
        double sum = 0;
        for (int16_t v : read_sample_frames(*file_, font_, first, count)) sum += double(v) * v;
        return mean_squares_[key] = count > 0 ? sum / count : 0.0;
    }

    static std::string identity_of(const PlayedZone& zone) {
        std::ostringstream text;
        text << zone.sample << ' ' << zone.start << ' ' << zone.end << ' ' << zone.looped << ' ' << zone.start_loop
             << ' ' << zone.end_loop << ' ' << zone.root_key;
        return text.str();
    }

    // The same sound for the same rate is one file, whichever programs or keys use it.
    std::size_t add(const std::string& identity, const std::string& wanted_name, const PlayedZone& zone, double source,
                    double target, int16_t reference_key, const VolumeEnvelope& envelope) {
        if (auto known = by_identity_.find(identity); known != by_identity_.end()) return known->second;
        plan_.samples.push_back(PlannedSample{names_.file(wanted_name), zone, source, target, reference_key, envelope,
                                              vibrato_line(zone.shape)});
        return by_identity_[identity] = plan_.samples.size() - 1;
    }

    const SoundFont& font_;
    const bool xm_;
    SampleFile* file_;
    ZoneResolver resolver_;
    Names names_;
    KitPlan plan_;
    std::map<std::string, std::size_t> by_identity_;
    std::map<std::pair<uint32_t, uint32_t>, double> mean_squares_;
};

std::vector<uint8_t> wave_file(const KitSample& sample) {
    // The whole file in one allocation.
    constexpr std::size_t kWaveHeaderBytes = 44;  // RIFF and WAVE, the fmt chunk, the data chunk's header
    std::vector<uint8_t> out;
    out.reserve(kWaveHeaderBytes + sample.data.size());
    put_tag(out, "RIFF");
    put_le32(out, static_cast<uint32_t>(36 + sample.data.size()));
    put_tag(out, "WAVE");
    put_wave_format(out, 1, sample.rate, sample.sixteen_bit ? 16 : 8);  // mono
    put_tag(out, "data");
    put_le32(out, static_cast<uint32_t>(sample.data.size()));  // even, so no pad byte follows
    out.insert(out.end(), sample.data.begin(), sample.data.end());
    return out;
}

WrittenFile write_file(const std::string& directory, const std::string& name, const std::vector<uint8_t>& bytes,
                       const Console& console) {
    const std::string path = directory + "/" + name;
    try {
        FileOutput out(path, console);
        out.write(bytes);
        out.commit();
    } catch (const Fatal& failure) {
        throw console.fatal("cannot write " + path + ": " + console.text_of(failure));
    }
    return WrittenFile{name, checksum_of(bytes.data(), bytes.size())};
}

std::string list_text(const KitPlan& plan, const std::vector<std::size_t>& list) {
    std::string text;
    for (std::size_t index : list) text += " " + plan.samples[index].name;
    return text;
}

}  // namespace

KitPlan plan_kit(const SoundFont& font, KitFormat format, SampleFile* file) {
    return Planner(font, format, file).plan();
}

SampleShape sample_shape(KitFormat format) {
    if (format != KitFormat::kXm) return kModuleSampleShape;
    return SampleShape{true, kXmMaxSampleFrames, kModuleSampleShape.loop_frames};
}

KitSummary write_kit(SampleFile& file, const SoundFont& font, const KitPlan& plan, const std::string& directory,
                     const std::string& sample_path, const std::string& source_name, const ModuleChoice& module,
                     const Console& console) {
    KitSummary summary;
    const bool xm = module.format == KitFormat::kXm;
    std::vector<KitSample> made;
    made.reserve(plan.samples.size());
    for (const PlannedSample& planned : plan.samples) {
        KitSample sample = make_kit_sample(file, font, planned.zone, planned.source_rate, planned.target_rate,
                                           planned.reference_key, sample_shape(module.format));
        summary.written.push_back(write_file(directory, planned.name, wave_file(sample), console));
        sample.data.clear();  // only the tuning is needed from here on
        made.push_back(std::move(sample));
    }

    summary.samples = plan.samples.size();
    std::ostringstream cfg;
    cfg << "# General MIDI kit for kervo, made by kervo-kit from " << source_name;
    if (!font.name.empty()) cfg << " (\"" << font.name << "\")";
    cfg << ".\n#\n"
           "# Use it from anywhere: kervo -c" << directory << "/kervo.cfg song.mid\n"
           "# The sample path comes first: each sample's path is fixed where it is first named.\n"
        << "spath " << sample_path << "\n\n";
    if (xm) {
        cfg << "# The module: FastTracker 2 XM with " << module.channels
            << " channels. kervo's default of 4 drops\n"
               "# every note beyond the fourth that sounds at once; General MIDI devices\n"
               "# play 24 at once (General MIDI 2 ones 32), and a sustain pedal holds more.\n"
               "# Change the number (1 to 32; fewer give smaller modules). modfmt 1 (MOD)\n"
               "# and 2 (MTM) hold 8-bit samples of at most 131070 frames and three\n"
               "# octaves: for them run kervo-kit again with --format=mod or mtm, and\n"
               "# --channels=N.\n"
            << "maxchan " << module.channels << "\n"
            << "modfmt 3\n\n";
    } else {
        cfg << "# The module: " << (module.format == KitFormat::kMtm ? "MultiTracker MTM" : "Protracker MOD")
            << " with " << module.channels
            << " channels. kervo's default of 4 drops\n"
               "# every note beyond the fourth that sounds at once; General MIDI devices\n"
               "# play 24 at once. Change the number (1 to 32; fewer give smaller modules,\n"
               "# and Protracker itself plays only 4), or modfmt (1 MOD, 2 MTM); or run\n"
               "# kervo-kit again with --channels=N and --format=mod or mtm.\n"
            << "maxchan " << module.channels << "\n"
            << "modfmt " << (module.format == KitFormat::kMtm ? 2 : 1) << "\n\n";
    }
    cfg
        << "# Follow the song more closely than a plain conversion; leave a line out\n"
           "# to convert without it.\n"
           "# Note volumes from velocity, channel volume and expression, with swells:\n"
           "expression\n"
           "# The sustain pedal holds released notes:\n"
           "sustain\n"
           "# Notes between rows start on time with a note delay:\n"
           "delay\n"
           "# The module's BPM follows the song's tempo map, so that no note drifts:\nclock\n"
           "# With too few channels, the notes that matter least give way:\n"
           "smartchan\n"
           "# A pattern that repeats an earlier one is stored once and played again:\nreuse\n"
           "# The module ends where the song ends, then plays again from its start:\nloop\n"
           "# Notes stand left and right where the song pans their channels:\n"
           "pan\n"
           "# The modulation wheel gives notes a vibrato, as General MIDI players do:\nvibrato\n"
           "# The pitch wheel bends notes, with slides while they sound:\n"
           "bend\n\n"
        << "# Programs without a list of their own play the default list.\n";
    if (plan.default_program)
        cfg << "def" << list_text(plan, plan.programs[static_cast<std::size_t>(*plan.default_program)]) << "\n";
    cfg << "\n# Programs 0 to 127 (General MIDI's 1 to 128), each with samples for its\n"
           "# part of the keyboard; a \" line shares the list of the line above.\n";
    const std::vector<std::size_t>* previous = nullptr;
    for (std::size_t program = 0; program < plan.programs.size(); ++program) {
        const auto& list = plan.programs[program];
        if (list.empty()) continue;
        ++summary.programs;
        if (previous != nullptr && *previous == list) {
            cfg << program << " \"\n";
            continue;
        }
        cfg << program << list_text(plan, list) << "\n";
        previous = &list;
    }
    cfg << "\n# Drum keys, each with the note at which its sample sounds as the bank's key.\n";
    for (std::size_t key = 0; key < plan.drums.size(); ++key) {
        if (!plan.drums[key]) continue;
        ++summary.drum_keys;
        const std::size_t index = *plan.drums[key];
        cfg << "d" << key << " " << plan.samples[index].name << " " << note_name(plan.samples[index].reference_key) << "\n";
    }
    if (xm) {
        cfg << "\n# The samples (16-bit): the note each sounds at its own rate, then loop\n"
               "# start and loop length in words of two frames.\n";
    } else {
        cfg << "\n# The samples: the note each sounds at its own rate, then loop start and\n"
               "# loop length in words of two bytes.\n";
    }
    for (std::size_t i = 0; i < plan.samples.size(); ++i) {
        cfg << "sample " << plan.samples[i].name << " " << note_name(made[i].note);
        if (made[i].loop_length_words > 0) cfg << " " << made[i].loop_start_words << " " << made[i].loop_length_words;
        cfg << "\n";
    }
    cfg << "\n# How each sample's notes rise, fall and die away after their note-off, as\n"
           "# the bank's volume envelope has them: attack, hold and decay in milliseconds,\n"
           "# the sustain volume (0 to 64), the release in milliseconds; and the vibrato\n"
           "# every note plays: depth in cents, rate in Hz, delay in milliseconds.\n";
    for (const PlannedSample& planned : plan.samples) {
        const VolumeEnvelope& e = planned.envelope;
        cfg << "envelope " << planned.name << " " << e.attack_ms << " " << e.hold_ms << " " << e.decay_ms << " "
            << int{e.sustain} << " " << e.release_ms << "\n";
        if (const auto& v = planned.vibrato) {
            char rate[16];
            std::snprintf(rate, sizeof rate, "%u.%02u", v->rate_centihertz / 100, v->rate_centihertz % 100);
            cfg << "autovibrato " << planned.name << " " << v->depth_cents << " " << rate << " " << v->delay_ms << "\n";
        }
    }
    const std::string text = cfg.str();
    summary.written.push_back(write_file(directory, "kervo.cfg", std::vector<uint8_t>(text.begin(), text.end()), console));
    return summary;
}

}  // namespace kervo::kit
