#pragma once
// What a module format can hold, as the analysis and the pattern generator
// need to know it: one small description per format, picked by the driver
// from `modfmt`, so that no phase below the module writers tests the format
// number itself.

#include <cstdint>

#include "base/settings.h"
#include "timeline/timeline.h"

namespace kervo {

// How the effects that slide a note's pitch count it: Amiga periods (a larger
// period is a lower pitch, an effect unit a period) or XM's linear table (1/64
// semitone a unit, four to an effect unit).
enum class PitchUnits : uint8_t { kAmigaPeriods, kLinear };

struct ModuleTraits {
    // Beside the effect column, a column of its own for the volume: a note's
    // volume and its note delay then never compete.
    bool volume_column = false;
    // Instruments that send each key to one of several samples (a keymap);
    // without, every instrument is one sample played at the note's own pitch.
    bool keymaps = false;
    int instruments = 31;            // instruments (or sample slots) a module holds
    int samples_per_instrument = 1;  // samples one instrument may hold
    // The pitches a note may take, pitch_low <= p < pitch_high: module pitches
    // (timeline.h) without keymaps, MIDI keys with them.
    int16_t pitch_low = kPitchLow;
    int16_t pitch_high = kPitchHigh;
    int patterns = 128;          // patterns the song may fill, each played once
    int rows_per_pattern = 64;   // the generator's Pattern holds this many
    // The song rows the module holds: its patterns, at most, each of its rows.
    constexpr uint32_t song_rows() const {
        return static_cast<uint32_t>(patterns) * static_cast<uint32_t>(rows_per_pattern);
    }
    int orders = 128;            // entries of the order list
    int channels = 32;           // the most channels maxchan may ask for
    // Whether a note that starts just before a row may be placed in the row
    // before it with a note delay: only where players honour such a delay.
    bool early_notes = true;
    int sample_bits = 8;                // the widest sample data the format stores
    uint32_t sample_frames = 131070;    // the longest sample, in frames

    // Pan, as the three players we test with agree on it (timeline/pan.h):
    // E8x in every format; a channel keeps its pan from note to note, except
    // in XM, where every note starts at its sample's pan and 8xx and the
    // volume column's Cx also set it; MTM's header gives each channel's pan
    // at the start, while a MOD's channels start where each player puts them.
    bool pan_table = false;        // MTM: the channels' pans at the start
    bool pan_per_note = false;     // XM: each note starts at its sample's pan
    // Pitch: the units of slides, and whether an E5x beside a note plays it at
    // that finetune (MOD only: libopenmpt gets MTM's wrong, libmikmod XM's).
    PitchUnits pitch_units = PitchUnits::kAmigaPeriods;
    bool finetune_effect = true;
    // MTM: libopenmpt plays 4xy at half ProTracker's depth (libxmp and
    // libmikmod at ProTracker's); the vibrato is written for libopenmpt.
    bool half_vibrato_depth = false;
};

// ProTracker MOD (modfmt 1): 31 one-sample slots, three octaves (five with
// `extend`), one effect per cell.
constexpr ModuleTraits mod_traits(bool extend) {
    ModuleTraits traits;
    if (extend) {
        traits.pitch_low = kExtendedPitchLow;
        traits.pitch_high = kExtendedPitchHigh;
    }
    return traits;
}

// MultiTracker MTM (modfmt 2): as MOD, but libopenmpt plays a delayed note
// without its delay, so a note moved a row earlier would start a row early.
constexpr ModuleTraits mtm_traits(bool extend) {
    ModuleTraits traits = mod_traits(extend);
    traits.early_notes = false;
    traits.pan_table = true;
    traits.finetune_effect = false;
    traits.half_vibrato_depth = true;
    return traits;
}

// The MIDI keys an XM note can name: C-0 to B-7, MIDI notes 12 to 107.
constexpr int16_t kXmKeyLow = 12;
constexpr int16_t kXmKeyHigh = 108;
// The longest XM sample kervo writes, in frames: 2^24, six minutes at 44.1 kHz
// and 32 MiB of 16-bit data. libopenmpt and libxmp refuse samples past 2^28
// frames; a cap well below keeps every module loadable and within the 32-bit
// byte lengths of the format, whatever size a WAVE file declares.
constexpr uint32_t kXmMaxSampleFrames = uint32_t{1} << 24;

// FastTracker 2 XM (modfmt 3): a volume column, 128 instruments of up to 16
// samples with a keymap each, eight octaves, 16-bit samples, 256 patterns.
// Rows per pattern stay 64, so that a song falls into the same patterns in
// every format.
constexpr ModuleTraits xm_traits() {
    ModuleTraits traits;
    traits.volume_column = true;
    traits.keymaps = true;
    traits.instruments = 128;
    traits.samples_per_instrument = 16;
    traits.pitch_low = kXmKeyLow;
    traits.pitch_high = kXmKeyHigh;
    traits.patterns = 256;
    traits.orders = 256;
    traits.sample_bits = 16;
    traits.sample_frames = kXmMaxSampleFrames;
    traits.pan_per_note = true;
    traits.pitch_units = PitchUnits::kLinear;
    traits.finetune_effect = false;
    return traits;
}

// The description of the format that the settings ask for.
constexpr ModuleTraits module_traits(const RunSettings& settings) {
    switch (settings.modfmt) {
    case 2: return mtm_traits(settings.extend != 0);
    case 3: return xm_traits();
    default: return mod_traits(settings.extend != 0);
    }
}

}  // namespace kervo
