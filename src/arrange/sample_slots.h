#pragma once
// The module's sample slots (MOD, MTM) or keymap instruments (XM), handed out
// first come first served by the "Analyzing.." phase, and the phase itself.

#include <array>
#include <cstdint>
#include <vector>

#include "config/configuration.h"
#include "base/console.h"
#include "base/settings.h"
#include "timeline/module_traits.h"
#include "timeline/timeline.h"

namespace kervo {

constexpr int kSlotCount = 31;

struct SampleSlot {
    // "%02d: --" while free, "%02d: " and the instrument's name once assigned;
    // a long name fills all 22 bytes with no terminating zero.
    std::array<char, 22> name{};
    int8_t default_volume = 0;        // 0 while free, kMaxVolume once assigned
    Instrument* instrument = nullptr;  // null while free
};

// The keys of an XM instrument.
constexpr int kKeymapKeys = 96;

// An instrument whose keymap sends each key to one of its samples: a program
// list's (every key to the sample that the nearest-base rule picks for it), or
// one drum sample's (every key to it, the note naming its drum pitch).
struct KeymapInstrument {
    std::array<char, 22> name{};  // as a slot's: "%02d: " and the first sample's name
    const ProgramList* list = nullptr;  // the program list it plays; null for a drum sample
    Instrument* drum = nullptr;         // the drum sample it plays; null for a program list
    std::vector<Instrument*> samples;   // in the order notes first took them
    // Sample index for key 0 (MIDI key kXmKeyLow) onwards.
    std::array<uint8_t, kKeymapKeys> keymap{};
    std::array<bool, kKeymapKeys> key_taken{};  // keys that a note of the song fixed
    uint32_t notes_moved = 0;  // notes that wanted a sample past the instrument's limit
    // The notes of the song's rows that play each of its samples, and the
    // sample whose volume envelope and vibrato the instrument carries (an XM
    // instrument has one of each): the one most notes play, the first taken
    // on a tie, so that most notes sound as their own sample's lines say.
    std::vector<uint32_t> sample_notes;
    const Instrument* shape = nullptr;
    // Where its samples start each note between left (0) and right (255):
    // the middle, which leaves the pan to the tracker musician; with `pan`,
    // where most of its notes stand at their start, so that they need no
    // effect to get there.
    uint8_t pan = 0x80;
};

// Whether an instrument's notes end with a key-off, so that the release of
// its volume envelope plays; without an envelope a key-off would silence the
// note at once, and the note is cut as in every other format.
inline bool releases(const KeymapInstrument& instrument) {
    return instrument.shape != nullptr && instrument.shape->envelope.has_value();
}

struct SlotTable {
    std::array<SampleSlot, kSlotCount> slots{};
    uint16_t used_slots = 0;  // slots 0..used_slots-1 are exactly the used ones
    // What the module can hold, the pitches its notes may take among it.
    ModuleTraits traits;
    // With keymaps, the instruments in use instead of slots, in number order.
    std::vector<KeymapInstrument> instruments;
};

// Whether the notes of instrument number `instrument` end with a release
// rather than a cut: a keymap instrument's with a key-off, a slot's (MOD,
// MTM: no key-off) with the volume steps of its sample's release, where its
// envelope line gives it one.
inline bool releases(const SlotTable& slots, int instrument) {
    if (instrument < 0) return false;
    const auto index = static_cast<std::size_t>(instrument);
    if (slots.traits.keymaps) return index < slots.instruments.size() && releases(slots.instruments[index]);
    if (index >= slots.slots.size() || slots.slots[index].instrument == nullptr) return false;
    const Instrument& sample = *slots.slots[index].instrument;
    return sample.envelope.has_value() && sample.envelope->release_ms > 0;
}

// The whole "Analyzing.." phase: chooses instrument, pitch, volume and slot of
// every note and converts times and durations from ticks to rows, in one walk
// (the MIDI reader has lengthened the notes the sustain pedal holds); with
// `stats` it prints how many pitches fell outside the range. `traits` say what
// the module can hold (module_traits.h); the table keeps them for the later
// phases.
void analyze_timeline(Timeline& timeline, Configuration& config, const RunSettings& settings,
                      const ModuleTraits& traits, SlotTable& slots, const Console& console);

}  // namespace kervo
