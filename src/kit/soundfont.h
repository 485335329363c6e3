#pragma once
// A SoundFont 2 bank as kervo-kit reads it: the preset, instrument and sample
// header records with their generator zones. The 16-bit sample data stay in the
// file; read_sample_frames streams just the frames a kit sample needs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "samples/sample_files.h"

namespace kervo::kit {

// Generator operators that the kit builder uses (their SoundFont numbers).
enum Generator : uint16_t {
    kStartAddrsOffset = 0,
    kEndAddrsOffset = 1,
    kStartloopAddrsOffset = 2,
    kEndloopAddrsOffset = 3,
    kStartAddrsCoarseOffset = 4,
    kVibLfoToPitch = 6,  // cents of pitch swing
    kEndAddrsCoarseOffset = 12,
    kDelayVibLfo = 23,   // timecents
    kFreqVibLfo = 24,    // absolute cents: 8.176 Hz x 2^(c/1200)
    kDelayVolEnv = 33,   // timecents, as the stages after it
    kAttackVolEnv = 34,
    kHoldVolEnv = 35,
    kDecayVolEnv = 36,
    kSustainVolEnv = 37,  // centibels of attenuation below the peak
    kReleaseVolEnv = 38,
    kKeynumToVolEnvHold = 39,   // timecents per key from key 60
    kKeynumToVolEnvDecay = 40,
    kInstrument = 41,
    kKeyRange = 43,
    kVelRange = 44,
    kStartloopAddrsCoarseOffset = 45,
    kInitialAttenuation = 48,  // centibels, positive: quieter
    kEndloopAddrsCoarseOffset = 50,
    kCoarseTune = 51,  // semitones, signed
    kFineTune = 52,    // cents, signed
    kSampleId = 53,
    kSampleModes = 54,  // bit 0: the sample loops
    kScaleTuning = 56,  // cents per key, 100 unless set
    kOverridingRootKey = 58,
    kGeneratorCount = 61,
};

// One zone: the generators it sets, by operator, as their raw 16-bit amounts.
struct Zone {
    std::array<std::optional<uint16_t>, kGeneratorCount> generators{};

    std::optional<uint16_t> get(Generator g) const { return generators[g]; }
};

// A preset (bank, program) or an instrument: an optional global zone whose
// generators are every other zone's defaults, and the zones themselves.
struct ZoneSet {
    std::string name;
    std::optional<Zone> global;
    std::vector<Zone> zones;
};

struct Preset : ZoneSet {
    uint16_t program = 0;
    uint16_t bank = 0;
};

struct SampleHeader {
    std::string name;
    uint32_t start = 0;  // in frames from the start of the sample data
    uint32_t end = 0;    // first frame after the sample
    uint32_t start_loop = 0;
    uint32_t end_loop = 0;  // first frame after the loop
    uint32_t sample_rate = 0;     // Hz
    uint8_t original_pitch = 60;  // MIDI key of the recording; 255 for unpitched sounds
    int8_t pitch_correction = 0;  // cents to add on playback
    uint16_t sample_link = 0;
    uint16_t sample_type = 0;  // 0x8000 and up: ROM samples, which the file does not hold
    // The header lies inside the sample data and describes a usable sound; zones
    // that name an unusable sample are ignored.
    bool usable = false;
};

struct SoundFont {
    std::string name;  // the INFO list's INAM, empty when absent
    std::vector<Preset> presets;
    std::vector<ZoneSet> instruments;
    std::vector<SampleHeader> samples;
    uint64_t sample_data_offset = 0;  // file offset of the smpl body
    uint32_t sample_data_frames = 0;  // 16-bit frames the smpl body holds in the file
};

// Reads the RIFF "sfbk" file's structure. Every count, index and offset is
// checked against the file: records that point outside it are dropped, and a
// file without the chunks a bank needs throws Fatal ("kervo-kit: FILE: ...").
SoundFont read_soundfont(SampleFile& file, const std::string& path, const Console& console);

// The preset of that bank and program, or null.
const Preset* find_preset(const SoundFont& font, uint16_t bank, uint16_t program);

// Frames [first, first + count) of the sample data as signed 16-bit values;
// frames beyond the data in the file read as 0.
std::vector<int16_t> read_sample_frames(SampleFile& file, const SoundFont& font, uint32_t first, uint32_t count);

}  // namespace kervo::kit
