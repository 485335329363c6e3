#pragma once
// What the configuration file produces: the instruments by name, the candidate
// lists of the General MIDI programs and the drum keys.

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "samples/reference_rate.h"

namespace kervo {

// How a sample's notes rise, settle and die away, from an `envelope` line.
// Times are milliseconds, so that a line keeps its sound at any tempo.
struct VolumeEnvelope {
    uint32_t attack_ms = 0;   // from silence to full volume, rising evenly in volume
    uint32_t hold_ms = 0;     // at full volume
    uint32_t decay_ms = 0;    // from full volume to the sustain level, falling evenly in decibels
    uint8_t sustain = 64;     // the volume 0..64 (of the note's own) held while its key is down
    // After the note-off: how long a note at full volume takes to die away,
    // falling evenly in decibels (96 dB); from a lower level it takes less.
    uint32_t release_ms = 0;
};

// A vibrato that every note of a sample plays by itself, from an `autovibrato` line.
struct AutoVibrato {
    uint32_t depth_cents = 0;     // the pitch swing each way
    uint32_t rate_centihertz = 0; // swings per second, in hundredths
    uint32_t delay_ms = 0;        // from the note's start until the swing is full
};

// What the envelope and autovibrato lines accept, here so that kervo-kit
// writes only lines the reader takes: times up to 100 s (the longest a
// SoundFont's own envelope stage lasts), a sustain that is a module volume,
// a vibrato up to an octave each way and 50 swings a second.
inline constexpr uint32_t kLongestLineMs = 100000;
inline constexpr uint32_t kFullLineVolume = 64;
inline constexpr uint32_t kDeepestLineCents = 1200;
inline constexpr uint32_t kFastestLineCentihertz = 5000;

// One sample file and how to play it.
struct Instrument {
    std::string name;       // as the configuration wrote it; also the sample file's name
    // The sample file's path, fixed when the name is first mentioned (the sample
    // path prefix in force then, followed by the name), so that the rate probe
    // and the copy always read the same file.
    std::string path;
    int16_t base_note = -1;     // MIDI note heard at module pitch 60; -1 until tuned
    int16_t drum_pitch = 60;    // MIDI note at which it sounds for a drum key
    int16_t slot_number = -1;   // module sample slot 0..30; -1 while it has none
    int16_t finetune = 0;       // eighths of a semitone, -7..7
    uint32_t rate = kDefaultSampleRate;  // the sample file's rate in Hz
    // Why the sample file gives no sound (it cannot be opened, or holds none),
    // as the rate probe found it; empty when it gives sound.
    std::string sample_problem;
    // When the file was not found and `spath` lacks its trailing separator: the
    // separator ('/', or on Windows '\\') that finds it after that `spath`; 0
    // otherwise. A hint can then show the fix rather than a path that just
    // reads oddly. One byte, not the fixed text: kits hold many thousand names.
    char spath_separator = 0;
    uint16_t loop_start = 0;    // in words of two sample bytes
    uint16_t loop_length = 0;   // in words
    std::optional<VolumeEnvelope> envelope;  // none: the note sounds as its sample runs, until its end
    std::optional<AutoVibrato> vibrato;
};

using ProgramList = std::vector<Instrument*>;

// Entries 0..127 are MIDI programs, 128 is the default list "def". Entries may
// share one list (ditto lines); a list never holds zero instruments.
struct ProgramMap {
    static constexpr int kDefault = 128;
    std::array<std::shared_ptr<ProgramList>, 129> entries{};

    const ProgramList* list(int program) const {
        return program >= 0 && program <= kDefault ? entries[static_cast<std::size_t>(program)].get() : nullptr;
    }
};

struct DrumMap {
    std::array<Instrument*, 128> keys{};
    // Keys whose drum line named a sample that no sample line tuned: their
    // entry is empty, and the warning of their lost notes names the fix.
    std::bitset<128> unsampled_keys;
};

// Instruments ordered by name, compared byte by byte as strcmp does. Records
// keep their addresses until pruned.
class InstrumentRegistry {
public:
    // The instrument of that name; a new one (its path fixed as `spath` + name,
    // its rate probed) at its first mention.
    Instrument& find_or_add_instrument(const std::string& name, const std::string& spath);
    // Removes every instrument that no "sample" line tuned; true if any is left.
    bool prune_registry();

    const std::map<std::string, Instrument>& instruments() const { return instruments_; }
    std::size_t size() const { return instruments_.size(); }
    // The path of every instrument ever added, pruned or not: each names a
    // file of the user's, whether or not the module takes a sample from it.
    const std::vector<std::string>& named_paths() const { return named_paths_; }

private:
    std::map<std::string, Instrument> instruments_;
    std::vector<std::string> named_paths_;
};

// Removes every reference to an instrument that no "sample" line tuned, before
// the registry is pruned: such names leave their program lists, a list left with
// no instrument leaves every entry that shared it (so those programs play "def"),
// and a drum key whose instrument was never tuned plays nothing (it is marked
// in unsampled_keys).
void drop_untuned_references(ProgramMap& programs, DrumMap& drums);

struct Configuration {
    InstrumentRegistry registry;
    ProgramMap programs;
    DrumMap drums;
};

}  // namespace kervo
