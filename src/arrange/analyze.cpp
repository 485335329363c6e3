#include "arrange/analyze.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "arrange/note_play.h"
#include "arrange/pan_bend.h"
#include "config/number_runs.h"
#include "timeline/song_clock.h"

namespace kervo {

namespace {

constexpr int kMidiPitchOffset = 60;  // module pitch = MIDI note - base_note + 60
constexpr int kNameField = 22;        // bytes of a slot's display name
constexpr int kNumberPrefix = 4;      // "%02d: "
constexpr int kNameChars = kNameField - kNumberPrefix;

// The first non-null instrument of the list whose base note lies nearest the
// MIDI note; on equal distances the earlier one wins. Null when the list holds
// no instrument at all.
Instrument* nearest_candidate(const ProgramList* list, int midi_note) {
    if (list == nullptr) return nullptr;
    Instrument* choice = nullptr;
    int best = 0;
    for (Instrument* candidate : *list) {
        if (candidate == nullptr) continue;
        const int distance = std::abs(static_cast<int>(candidate->base_note) - midi_note);
        if (choice == nullptr || distance < best) {
            choice = candidate;
            best = distance;
        }
    }
    return choice;
}

// The instrument and module pitch (before fitting) of one note event, or a
// null instrument when nothing can play it.
struct Choice {
    Instrument* instrument = nullptr;
    int32_t pitch = 0;
};

// The program list a melodic note plays from: its program's, or "def" when
// that one has no instrument; null when neither has any.
const ProgramList* playing_list(const NoteEvent& event, const Configuration& config) {
    const ProgramList* own = config.programs.list(event.program);
    if (nearest_candidate(own, event.note) != nullptr) return own;
    const ProgramList* fallback = config.programs.list(ProgramMap::kDefault);
    return nearest_candidate(fallback, event.note) != nullptr ? fallback : nullptr;
}

Choice choose_instrument(const NoteEvent& event, const Configuration& config) {
    Choice choice;
    if (event.program < 0) {
        // Drum notes carry the one's complement of the key, so -1..-128 is key 0..127.
        const int key = -1 - static_cast<int>(event.program);
        choice.instrument = config.drums.keys[static_cast<std::size_t>(key)];
        if (choice.instrument != nullptr) {
            // Every key that maps to one drum instrument sounds at its one fixed pitch.
            choice.pitch = static_cast<int32_t>(choice.instrument->drum_pitch) -
                           choice.instrument->base_note + kMidiPitchOffset;
        }
        return choice;
    }
    // A program without a usable list of its own plays from "def"; with no "def"
    // either, the note is dropped rather than guessed at.
    choice.instrument = nearest_candidate(playing_list(event, config), event.note);
    if (choice.instrument != nullptr)
        choice.pitch = static_cast<int32_t>(event.note) - choice.instrument->base_note + kMidiPitchOffset;
    return choice;
}

// The slot that the instrument holds in this table, or -1. A slot number left
// on the instrument by an earlier conversion with the same configuration counts
// only if the slot really belongs to it now.
int held_slot(const Instrument& instrument, const SlotTable& slots) {
    const int slot = instrument.slot_number;
    if (slot < 0 || slot >= slots.used_slots || slot >= kSlotCount) return -1;
    return slots.slots[static_cast<std::size_t>(slot)].instrument == &instrument ? slot : -1;
}

}  // namespace

void reset_sample_slots(SlotTable& slots, const ModuleTraits& traits) {
    for (int s = kSlotCount - 1; s >= 0; --s) {
        SampleSlot& slot = slots.slots[static_cast<std::size_t>(s)];
        slot.name.fill('\0');
        std::snprintf(slot.name.data(), slot.name.size(), "%02d: --", s);
        slot.default_volume = 0;
        slot.instrument = nullptr;
    }
    slots.used_slots = 0;
    slots.traits = traits;
    slots.instruments.clear();
}

void name_slot(SampleSlot& slot, int number, std::string_view instrument_name) {
    name_slot(slot.name, number, instrument_name);
}

void name_slot(std::array<char, 22>& name, int number, std::string_view instrument_name) {
    name.fill('\0');
    // Slot numbers are 0..30; the prefix always takes its four bytes.
    char prefix[kNumberPrefix + 1];
    std::snprintf(prefix, sizeof prefix, "%02d: ", std::clamp(number, 0, 99));
    std::memcpy(name.data(), prefix, kNumberPrefix);
    // The name is zero-terminated text: stop at an embedded zero as a C string would.
    const std::size_t length =
        std::min(instrument_name.find('\0'), instrument_name.size());
    const std::size_t copied = std::min<std::size_t>(length, kNameChars);
    std::memcpy(name.data() + kNumberPrefix, instrument_name.data(), copied);
}

int16_t fit_pitch(int32_t pitch, const SlotTable& slots, const RunSettings& settings,
                  uint32_t& out_of_range) {
    // 64-bit so that no pitch a caller can pass overflows the octave arithmetic.
    const int64_t p = pitch;
    const int64_t low = slots.traits.pitch_low;
    const int64_t high = slots.traits.pitch_high;
    if (p >= low && p < high) return static_cast<int16_t>(p);
    ++out_of_range;
    switch (settings.rgmode) {
        case 1:
            return kDroppedNote;
        case 2:
            // The fewest whole octaves that bring the pitch into the range.
            if (p < low) return static_cast<int16_t>(p + 12 * ((low - p + 11) / 12));
            return static_cast<int16_t>(p - 12 * ((p - high + 12) / 12));
        default:
            // Clamping, also for any mode the configuration should have refused.
            return static_cast<int16_t>(p < low ? low : high - 1);
    }
}

namespace {

// Why a note has nothing to play, if it has not.
enum class Loss : uint8_t { kNone, kNoInstrument, kNoDrumLine, kNoSlot };

// What one note event becomes: its module pitch (or kDroppedNote), its program
// byte (the slot, or kept) and whether its pitch fell out of range.
struct Outcome {
    int16_t note = 0;
    int8_t program = 0;
    bool keeps_program = false;
    bool out_of_range = false;
    bool moved = false;  // plays another sample of its instrument than its own
    bool known = false;  // in the cache: decided already
    Loss loss = Loss::kNone;
};

// The notes that the analysis leaves out, by cause, for the warnings that
// name them.
struct Losses {
    std::bitset<128> drum_keys;  // keys with no drum line that the song plays
    uint32_t drum_notes = 0;
    // Keys whose drum line names a sample without a sample line: the same loss,
    // told apart because its fix is another line.
    std::bitset<128> unsampled_keys;
    uint32_t unsampled_notes = 0;
    uint32_t slot_notes = 0;     // notes of instruments refused a slot
    std::vector<const Instrument*> refused;  // those instruments, each once
    // With keymaps: the program lists and drum samples refused an instrument, each once.
    std::vector<std::pair<const ProgramList*, const Instrument*>> refused_keymaps;

    void count(const NoteEvent& event, Loss loss, uint32_t notes = 1) {
        if (loss == Loss::kNoDrumLine) {
            const auto key = static_cast<std::size_t>(-1 - static_cast<int>(event.program));
            drum_keys.set(key);
            (unsampled_keys[key] ? unsampled_notes : drum_notes) += notes;
        } else if (loss == Loss::kNoSlot) {
            slot_notes += notes;
        }
    }
};

// The instrument of a program list or a drum sample in a table of keymap
// instruments, taken when the song first needs it; -1 when all are taken.
int keymap_instrument(SlotTable& slots, const ProgramList* list, Instrument* drum) {
    for (std::size_t i = 0; i < slots.instruments.size(); ++i) {
        const KeymapInstrument& known = slots.instruments[i];
        if (known.list == list && known.drum == drum) return static_cast<int>(i);
    }
    if (static_cast<int>(slots.instruments.size()) >= slots.traits.instruments) return -1;
    KeymapInstrument& taken = slots.instruments.emplace_back();
    taken.list = list;
    taken.drum = drum;
    return static_cast<int>(slots.instruments.size() - 1);
}

// Of an instrument's samples, the one whose base note lies nearest the MIDI
// key; the one taken first on equal distances.
int nearest_held_sample(const KeymapInstrument& instrument, int key) {
    int choice = 0;
    int best = -1;
    for (std::size_t i = 0; i < instrument.samples.size(); ++i) {
        const int distance = std::abs(static_cast<int>(instrument.samples[i]->base_note) - key);
        if (best < 0 || distance < best) {
            choice = static_cast<int>(i);
            best = distance;
        }
    }
    return choice;
}

// With keymaps: a program list becomes one instrument, and the note's pitch
// is its MIDI key, which the keymap sends to the sample that the nearest-base
// rule picks for the key, transposed by that sample's tuning in the module.
// Drum samples get an instrument each, all of whose keys play that sample,
// and their notes name the drum pitch: one drum instrument would hold only 16
// of a kit's samples, and every drum sample would need a key of its own with
// a pitch unrelated to it. A note that the range drops claims nothing, so no
// instrument stays empty.
Outcome decide_keymap(const NoteEvent& event, const Configuration& config, const RunSettings& settings,
                      SlotTable& slots, Losses& losses) {
    Outcome outcome;
    outcome.note = kDroppedNote;
    outcome.keeps_program = true;
    const ProgramList* list = nullptr;
    Instrument* drum = nullptr;
    int32_t key = event.note;
    if (event.program < 0) {
        drum = config.drums.keys[static_cast<std::size_t>(-1 - static_cast<int>(event.program))];
        if (drum == nullptr) {
            outcome.loss = Loss::kNoDrumLine;
            return outcome;
        }
        key = drum->drum_pitch;
    } else {
        list = playing_list(event, config);
        if (list == nullptr) {
            outcome.loss = Loss::kNoInstrument;
            return outcome;
        }
    }
    uint32_t out_of_range = 0;
    const int16_t fitted = fit_pitch(key, slots, settings, out_of_range);
    outcome.out_of_range = out_of_range != 0;
    if (fitted == kDroppedNote) return outcome;
    Instrument* wanted = drum != nullptr ? drum : nearest_candidate(list, fitted);

    const int number = keymap_instrument(slots, list, drum);
    if (number < 0) {
        outcome.loss = Loss::kNoSlot;
        const std::pair<const ProgramList*, const Instrument*> refused{list, drum};
        if (std::find(losses.refused_keymaps.begin(), losses.refused_keymaps.end(), refused) ==
            losses.refused_keymaps.end())
            losses.refused_keymaps.push_back(refused);
        return outcome;
    }
    KeymapInstrument& instrument = slots.instruments[static_cast<std::size_t>(number)];
    const auto held = std::find(instrument.samples.begin(), instrument.samples.end(), wanted);
    int sample = static_cast<int>(held - instrument.samples.begin());
    if (held == instrument.samples.end()) {
        if (static_cast<int>(instrument.samples.size()) < slots.traits.samples_per_instrument) {
            if (instrument.samples.empty()) name_slot(instrument.name, number, wanted->name);
            instrument.samples.push_back(wanted);
        } else {
            // Past the limit the note plays the nearest sample the instrument
            // holds, at its own pitch: another sound, but no note lost.
            sample = nearest_held_sample(instrument, fitted);
            outcome.moved = true;
        }
    }
    const std::size_t slot_key = static_cast<std::size_t>(fitted - slots.traits.pitch_low);
    if (drum == nullptr && slot_key < instrument.keymap.size()) {
        instrument.keymap[slot_key] = static_cast<uint8_t>(sample);
        instrument.key_taken[slot_key] = true;
    }
    outcome.note = fitted;
    outcome.keeps_program = false;
    outcome.program = static_cast<int8_t>(number);  // 0..127
    return outcome;
}

// One more note for the sample that an instrument's keymap gives the note's
// key (a drum instrument's one sample).
void count_sample_note(SlotTable& slots, const Outcome& outcome) {
    KeymapInstrument& instrument = slots.instruments[static_cast<std::size_t>(outcome.program)];
    const std::size_t key = static_cast<std::size_t>(outcome.note - slots.traits.pitch_low);
    const std::size_t sample =
        instrument.drum == nullptr && key < instrument.keymap.size() ? instrument.keymap[key] : 0;
    if (instrument.sample_notes.size() <= sample) instrument.sample_notes.resize(sample + 1);
    ++instrument.sample_notes[sample];
}

// The keys that no note fixed play the sample their list picks for them, or
// the nearest the instrument holds when it holds not that one, so that a
// tracker musician who plays the module's instruments hears them whole; drum
// instruments send every key to their one sample.
void finish_keymaps(SlotTable& slots) {
    for (KeymapInstrument& instrument : slots.instruments) {
        instrument.sample_notes.resize(instrument.samples.size());
        const auto most = std::max_element(instrument.sample_notes.begin(), instrument.sample_notes.end());
        if (most != instrument.sample_notes.end())
            instrument.shape = instrument.samples[static_cast<std::size_t>(most - instrument.sample_notes.begin())];
        for (std::size_t k = 0; k < instrument.keymap.size(); ++k) {
            if (instrument.drum != nullptr) {
                instrument.keymap[k] = 0;
            } else if (!instrument.key_taken[k]) {
                // The list's own choice where the instrument holds it, as a note would have had it.
                const int key = slots.traits.pitch_low + static_cast<int>(k);
                const auto own = std::find(instrument.samples.begin(), instrument.samples.end(),
                                           nearest_candidate(instrument.list, key));
                instrument.keymap[k] = static_cast<uint8_t>(own != instrument.samples.end()
                                                                ? own - instrument.samples.begin()
                                                                : nearest_held_sample(instrument, key));
            }
        }
    }
}

// The notes that play another sample than their own for the limit of
// samples in an instrument, said whatever -q says, as every warning.
void warn_of_moved_notes(const SlotTable& slots, const Console& console) {
    for (std::size_t i = 0; i < slots.instruments.size(); ++i) {
        const KeymapInstrument& instrument = slots.instruments[i];
        if (instrument.notes_moved == 0) continue;
        console.emit_message("Warning -- Sample limit " + std::to_string(slots.traits.samples_per_instrument) +
                             " reached in instrument " + std::to_string(i + 1) + ": " +
                             std::to_string(instrument.notes_moved) +
                             (instrument.notes_moved == 1 ? " note plays" : " notes play") + " another of its samples");
    }
}

// Works out one note's outcome, taking a slot for its instrument when it holds
// none yet.
Outcome decide(const NoteEvent& event, const Configuration& config, const RunSettings& settings,
               SlotTable& slots, Losses& losses) {
    if (slots.traits.keymaps) return decide_keymap(event, config, settings, slots, losses);
    Outcome outcome;
    const Choice choice = choose_instrument(event, config);
    if (choice.instrument == nullptr) {
        outcome.note = kDroppedNote;
        outcome.keeps_program = true;
        outcome.loss = event.program < 0 ? Loss::kNoDrumLine : Loss::kNoInstrument;
        return outcome;
    }
    uint32_t out_of_range = 0;
    outcome.note = fit_pitch(choice.pitch, slots, settings, out_of_range);
    outcome.out_of_range = out_of_range != 0;

    Instrument& instrument = *choice.instrument;
    int slot = held_slot(instrument, slots);
    if (slot < 0) {
        if (slots.used_slots >= kSlotCount) {
            // Every slot is taken: this instrument's notes are all dropped,
            // and the note keeps its program.
            instrument.slot_number = -1;
            outcome.note = kDroppedNote;
            outcome.keeps_program = true;
            outcome.loss = Loss::kNoSlot;
            if (std::find(losses.refused.begin(), losses.refused.end(), &instrument) == losses.refused.end())
                losses.refused.push_back(&instrument);
            return outcome;
        }
        // A note that fit_pitch dropped still claims its instrument's slot.
        slot = slots.used_slots++;
        SampleSlot& taken = slots.slots[static_cast<std::size_t>(slot)];
        name_slot(taken, slot, instrument.name);
        taken.default_volume = kMaxVolume;
        taken.instrument = &instrument;
        instrument.slot_number = static_cast<int16_t>(slot);
    }
    outcome.program = static_cast<int8_t>(slot);  // 0..30
    return outcome;
}

// Each note's outcome worked out once per (program byte, MIDI note) pair and
// reused: on the benchmark's large.mid (1.5 million events) the analysis takes
// 2.6 ms with it and 7.0 ms without, and the whole conversion 242 million
// instructions instead of 280 million (callgrind).
//
// Reuse is sound because an outcome depends on the program byte and the note
// alone once the instrument holds a slot or has been refused one, and both last
// to the end of the walk: slots are only ever added. Notes outside 0..127
// (only from hand-made timelines) are decided every time.
class OutcomeCache {
public:
    OutcomeCache() : outcomes_(kPrograms * kNotes) {}

    Outcome outcome(const NoteEvent& event, const Configuration& config, const RunSettings& settings,
                    SlotTable& slots, Losses& losses) {
        if (event.note < 0 || event.note >= kNotes) return decide(event, config, settings, slots, losses);
        // Drum outcomes ignore the note: one entry per key.
        const std::size_t note = event.program < 0 ? 0 : static_cast<std::size_t>(event.note);
        Outcome& entry = outcomes_[static_cast<uint8_t>(event.program) * std::size_t{kNotes} + note];
        if (!entry.known) {
            entry = decide(event, config, settings, slots, losses);
            entry.known = true;
        }
        return entry;
    }

    // The instruments that an XM module would give the notes decided so far
    // with the same configuration: one for each program list and each drum
    // sample that they play. Worked out only for the warning that names it.
    std::size_t keymap_instruments(const Configuration& config, const RunSettings& settings) const {
        const ModuleTraits xm = xm_traits();
        std::set<std::pair<const ProgramList*, const Instrument*>> taken;
        for (std::size_t i = 0; i < outcomes_.size(); ++i) {
            if (!outcomes_[i].known) continue;
            NoteEvent event;
            event.program = static_cast<int8_t>(static_cast<uint8_t>(i / kNotes));
            event.note = static_cast<int16_t>(i % kNotes);
            const ProgramList* list = nullptr;
            const Instrument* drum = nullptr;
            int key = event.note;
            if (event.program < 0) {
                drum = config.drums.keys[static_cast<std::size_t>(-1 - static_cast<int>(event.program))];
                if (drum == nullptr) continue;
                key = drum->drum_pitch;
            } else {
                list = playing_list(event, config);
                if (list == nullptr) continue;
            }
            // As in decide_keymap: a note that the range drops claims nothing.
            if (settings.rgmode == 1 && (key < xm.pitch_low || key >= xm.pitch_high)) continue;
            taken.emplace(list, drum);
        }
        return taken.size();
    }

private:
    static constexpr std::size_t kPrograms = 256;  // every value of the program byte
    static constexpr int kNotes = 128;
    std::vector<Outcome> outcomes_;
};

// The drum keys as their drum lines would name them, runs of three or more
// keys as a range: "d27-d31, d87".
std::string drum_key_list(const std::bitset<128>& keys) {
    std::vector<int> numbers;
    for (std::size_t key = 0; key < keys.size(); ++key) {
        if (keys[key]) numbers.push_back(static_cast<int>(key));
    }
    return number_runs(numbers, "d");
}

// `xm_instruments`: what an XM module would need for the song; read only for
// a module of one-sample slots that has too few.
void warn_of_losses(const Losses& losses, const SlotTable& slots, std::size_t xm_instruments, const Console& console) {
    if (losses.drum_notes != 0) {
        const std::bitset<128> keys = losses.drum_keys & ~losses.unsampled_keys;
        console.emit_message("Warning -- No drum line for " + drum_key_list(keys) + ": " +
                             notes_left_out(losses.drum_notes));
    }
    if (losses.unsampled_notes != 0) {
        const std::bitset<128> keys = losses.drum_keys & losses.unsampled_keys;
        console.emit_message("Warning -- No sample line for drum line" + std::string(keys.count() > 1 ? "s " : " ") +
                             drum_key_list(keys) + ": " + notes_left_out(losses.unsampled_notes));
    }
    if (losses.slot_notes != 0 && slots.traits.keymaps) {
        const std::size_t needed = slots.instruments.size() + losses.refused_keymaps.size();
        console.emit_message("Warning -- The song needs " + std::to_string(needed) + " instruments, an XM module holds " +
                             std::to_string(slots.traits.instruments) + ": " + notes_left_out(losses.slot_notes) +
                             "; share program lists with ditto lines or use fewer programs");
    } else if (losses.slot_notes != 0) {
        const std::size_t needed = slots.used_slots + losses.refused.size();
        const auto xm_most = static_cast<std::size_t>(xm_traits().instruments);
        const std::string xm_advice =
            xm_instruments <= xm_most
                ? "; XM holds " + std::to_string(xm_most) + " instruments, of which the song needs " +
                      std::to_string(xm_instruments) + " (a \"modfmt 3\" line, or a kit from kervo-kit --format=xm)"
                : "";
        console.emit_message("Warning -- The song needs " + std::to_string(needed) + " samples, a module holds " +
                             std::to_string(kSlotCount) + ": " + notes_left_out(losses.slot_notes) +
                             "; share samples with ditto lines or use fewer programs" + xm_advice);
    }
}

}  // namespace

void analyze_timeline(Timeline& timeline, Configuration& config, const RunSettings& settings,
                      const ModuleTraits& traits, SlotTable& slots, const Console& console) {
    reset_sample_slots(slots, traits);
    // Times and durations become rows, rounded down. The reader never leaves
    // ticks_per_row at 0; should it, they stay as they are.
    const uint32_t ticks_per_row = std::max<uint16_t>(timeline.ticks_per_row, 1);
    OutcomeCache outcomes;
    Losses losses;
    losses.unsampled_keys = config.drums.unsampled_keys;
    uint32_t out_of_range = 0;
    const uint64_t module_rows = traits.song_rows();
    // Rows and notes in one walk, so that the timeline comes from memory once:
    // a second walk for the rows costs 1.5 ms more on large.mid (4.1 ms instead
    // of 2.6 ms, and 4 million instructions).
    for (TimelineRow* row = timeline.first; row != nullptr; row = row->next) {
        row->time /= ticks_per_row;
        for (NoteEvent* event = row->events; event != nullptr; event = event->next) {
            // A tempo event's duration is a tempo, not a length.
            if (event->note == kTempoEvent) continue;
            event->duration /= ticks_per_row;
            const Outcome outcome = outcomes.outcome(*event, config, settings, slots, losses);
            if (outcome.loss != Loss::kNone) losses.count(*event, outcome.loss);
            event->note = outcome.note;
            if (!outcome.keeps_program) event->program = outcome.program;
            event->velocity = module_volume(event->velocity);
            out_of_range += outcome.out_of_range ? 1u : 0u;
            if (outcome.moved) ++slots.instruments[static_cast<std::size_t>(outcome.program)].notes_moved;
            // Only the notes the module's rows hold pick an instrument's
            // envelope: the song past them is never heard, and a reader that
            // stores only those rows must choose as one that stores them all.
            if (traits.keymaps && outcome.note >= 0 && !outcome.keeps_program && row->time < module_rows)
                count_sample_note(slots, outcome);
        }
    }
    // The song past the module's rows: its pairs in the order the walk would
    // meet them, so that their instruments take slots as they always did, and
    // their pitches count.
    double loudest_past_module = 0;
    if (timeline.tail) {
        uint64_t playable = 0;
        for (const SongTail::PairUse& use : timeline.tail->pairs_in_walk_order()) {
            NoteEvent note;
            note.note = use.note;
            note.program = use.program;
            const Outcome outcome = outcomes.outcome(note, config, settings, slots, losses);
            if (outcome.loss != Loss::kNone) losses.count(note, outcome.loss, use.notes);
            if (outcome.out_of_range) out_of_range += use.notes;
            if (outcome.moved) slots.instruments[static_cast<std::size_t>(outcome.program)].notes_moved += use.notes;
            // A note that keeps a pitch has its slot: it would have played.
            if (outcome.note >= 0) {
                playable += use.notes;
                loudest_past_module = std::max(loudest_past_module, use.loudest);
            }
        }
        timeline.tail->playable_notes = playable;
    }
    if (traits.keymaps) finish_keymaps(slots);
    if (settings.follows_performance()) follow_performance(timeline, settings, loudest_past_module);
    if (settings.pan != 0 || settings.bend != 0 || settings.vibrato != 0)
        follow_pan_and_bend(timeline, settings, slots);
    if (settings.stats != 0)
        console.out << " Number of pitch conversions out of range: " << out_of_range << '\n';
    warn_of_losses(losses, slots,
                   losses.slot_notes != 0 && !traits.keymaps ? outcomes.keymap_instruments(config, settings) : 0,
                   console);
    if (traits.keymaps) warn_of_moved_notes(slots, console);
}

}  // namespace kervo
