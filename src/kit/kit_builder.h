#pragma once
// Building a General MIDI kit for the converter from a SoundFont: which zones
// stand for each program and drum key, the WAVE files, and kervo.cfg.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "config/configuration.h"
#include "kit/envelope_fit.h"
#include "kit/kit_directory.h"
#include "kit/kit_sample.h"
#include "kit/soundfont.h"
#include "kit/zones.h"

namespace kervo::kit {

// One WAVE file of the kit and what it is made from.
struct PlannedSample {
    std::string name;  // file name inside the kit's directory
    PlayedZone zone;
    double source_rate = 0;  // the rate at which the zone's data sound reference_key
    double target_rate = 0;  // the rate the module will play the data at to sound reference_key
    int16_t reference_key = 60;
    // Its lines: the zone's own, or where the key sounds several zones at
    // once, the line that follows them all (layered_envelope).
    VolumeEnvelope envelope;
    std::optional<AutoVibrato> vibrato;
};

// Which samples play what: every program's candidates in ascending order of
// their base notes, and the sample of every drum key that has one.
struct KitPlan {
    std::vector<PlannedSample> samples;
    std::array<std::vector<std::size_t>, 128> programs{};  // indices into samples
    std::array<std::optional<std::size_t>, 128> drums{};
    // The program whose list the "def" line repeats, if any program has one.
    std::optional<int> default_program;
};

// The module format a kit is made for.
enum class KitFormat { kMod, kMtm, kXm };

// What a kit's samples may hold: MOD and MTM take 8 bits and 131070 frames;
// XM keeps 16 bits and needs no cut at a MOD sample's length, and its loops
// are still counted in the words of a `sample` line.
SampleShape sample_shape(KitFormat format);

// The most candidates one program gets: a MOD or MTM holds 31 samples in all,
// and a song plays several programs and drums.
constexpr int kMostCandidates = 4;
// In XM each program is an instrument of its own, which holds 16 samples.
constexpr int kMostXmCandidates = 16;
// The velocity at which zones are chosen when a bank layers by velocity.
constexpr int kChosenVelocity = 100;

// Bank 0 presets 0..127 and the drum kit (bank 128, preset 0, or else the first
// preset of bank 128), GM drum keys 35..81, for modules of `format`. The
// bank's file, when given, lets the envelope of a key that sounds several
// zones weigh each by its sample's loudness; without it they weigh alike but
// for their attenuation.
KitPlan plan_kit(const SoundFont& font, KitFormat format = KitFormat::kMod, SampleFile* file = nullptr);

// The modules that the kit's configuration asks kervo for (its maxchan and
// modfmt lines). kervo's own default of 4 channels drops every note beyond the
// fourth sounding at once; General MIDI devices play at least 24 at once, so
// songs written for them keep their notes, and libopenmpt and xmp load MOD and
// MTM files of 24 channels.
struct ModuleChoice {
    static constexpr int kDefaultChannels = 24;
    // XM kits default to the 32 channels the format holds: a sustain pedal
    // and long releases sound more than 24 notes at once, and a channel that
    // plays nothing costs a byte a row in XM's packed patterns.
    static constexpr int kDefaultXmChannels = 32;
    int channels = kDefaultChannels;  // 1 to 32
    KitFormat format = KitFormat::kMod;
};

struct KitSummary {
    int programs = 0;   // programs 0..127 with a list of their own
    int drum_keys = 0;  // drum keys with a sample
    std::size_t samples = 0;
    std::vector<WrittenFile> written;  // every sample and kervo.cfg, as written
};

// Writes every planned sample as a mono WAVE file (8-bit, 16-bit for XM) into `directory` and
// the configuration as `directory`/kervo.cfg, whose spath line names
// `sample_path` (the directory with its trailing separator) and whose maxchan
// and modfmt lines ask for `module`. A file that cannot be written ends the
// run with a line that names it and the reason.
KitSummary write_kit(SampleFile& file, const SoundFont& font, const KitPlan& plan, const std::string& directory,
                     const std::string& sample_path, const std::string& source_name, const ModuleChoice& module,
                     const Console& console);

}  // namespace kervo::kit
