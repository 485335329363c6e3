// How closely modules play their MIDI files: for pairs of a MIDI file and the
// module converted from it, the notes the modules keep, how far their starts lie
// from the MIDI file's note-ons (mean and 95th percentile, in milliseconds), how
// far their volume, pan and pitch lie from what the MIDI file asks while they
// sound, how many volume, note delay, pan, pitch and speed or BPM effects they
// hold, and how far their playing times lie from their songs' (the mean over
// the songs, in milliseconds, against the end of each song's last track, and
// the songs' and modules' playing times added up).
//
//   kervo_measure [-dCHANNEL] [-fFRACT] [-cCONFIG] SONG.mid MODULE [SONG.mid MODULE ...]
//
// The module is read with libopenmpt, which also gives each row's time as a
// player sees it. Each note of the module is matched to a note-on of the MIDI
// file that its sample may play (by the configuration's program lists and drum
// keys, the sample known by the file name in its slot name): among those not
// yet matched, the nearest in time, where one whose key does not stand to the
// module's note as most of that sample's notes do (its transposition) counts
// as 60 ms further away. Only note-ons up to the module's end count.
//
// Volume, pan and pitch are compared at the end of every row in which a matched
// note sounds, until the MIDI note ends (its note-off, or the release of the
// sustain pedal that holds it), against the MIDI channel's state at that time;
// each note's error is the mean over its rows, and the figures are the mean
// and 95th percentile over the notes:
//   - volume, in decibels: the module's volume (0..64) against General MIDI's
//     square-law loudness of velocity, channel volume (7) and expression (11),
//     taken against the song's loudest moment, both floored at -40 dB;
//   - pan, on a scale from -1 (left) to 1 (right): the channel's pan against
//     controller 10 (0 left, 64 centre, 127 right);
//   - pitch, in cents, of melodic notes: the module note and its slides and
//     finetune against the key bent by the pitch wheel (its range from
//     registered parameter 0, 2 semitones until set); whole octaves, which
//     the pitch range folds notes by, do not count, nor notes whose key lies
//     outside the module's range (they were clamped into it), nor notes
//     matched to another key of a chord. Also the share of rows that end
//     within 10 cents.
// The module's side is read from its cells as the three players we test with
// agree on them: MOD channels start hard left or right in the order L R R L
// (players soften that by default), MTM channels at their header's pan, XM notes
// at their sample's pan; E8x (all formats), 8xx and the volume column's Cx (XM)
// set the pan; 1xx, 2xx, E1x, E2x (and XM's X1x, X2x) slide in Amiga periods
// in MOD and MTM and by 1/64 semitone in an XM with its linear table; E5x sets a
// MOD note's finetune. Prints one line of totals.

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A MIDI channel's state from a tick on, as far as a note's sound depends on it.
struct ChannelState {
    uint64_t tick = 0;
    double pan = 0;           // -1 left .. 1 right
    double bend_cents = 0;    // the wheel times its range
    double gain = 0;          // curve(7) * curve(11)
};

struct MidiNote {
    double ms;
    uint64_t tick;
    uint64_t end_tick;  // where it stops sounding: its note-off, or the pedal's release
    int key;
    bool drum;
    int program;
    int channel;
    double velocity_gain;
    bool matched = false;
};

// General MIDI's square-law curve of a controller or velocity, 0..1.
double curve(int value) {
    const double v = std::min(value, 127) / 127.0;
    return v * v;
}

// Which sample files may play a note: program lists (128 is "def") and drum keys.
struct Kit {
    bool known = false;
    std::vector<std::vector<std::string>> programs = std::vector<std::vector<std::string>>(129);
    std::vector<std::string> drums = std::vector<std::string>(128);

    bool may_play(const MidiNote& note, const std::string& file) const {
        if (!known) return true;
        if (note.drum) return drums[static_cast<std::size_t>(note.key)] == file;
        const auto& own = programs[static_cast<std::size_t>(note.program)];
        const auto& list = own.empty() ? programs[128] : own;
        return std::find(list.begin(), list.end(), file) != list.end();
    }
};

Kit read_kit(const std::string& path) {
    Kit kit;
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path);
    kit.known = true;
    std::string line;
    int previous = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> words;
        std::string word;
        for (char c : line + " ") {
            if (c == ' ' || c == '\t' || c == '\r') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word.push_back(c);
            }
        }
        if (words.empty()) continue;
        const std::string& first = words[0];
        if (first == "def" || std::isdigit(static_cast<unsigned char>(first[0]))) {
            const int program = first == "def" ? 128 : std::atoi(first.c_str());
            if (program < 0 || program > 128) continue;
            if (words.size() > 1 && words[1] == "\"") {
                kit.programs[static_cast<std::size_t>(program)] = kit.programs[static_cast<std::size_t>(previous)];
                continue;
            }
            previous = program;
            for (std::size_t i = 1; i < words.size(); ++i) kit.programs[static_cast<std::size_t>(program)].push_back(words[i]);
        } else if (first.size() > 1 && first[0] == 'd' && std::isdigit(static_cast<unsigned char>(first[1])) &&
                   words.size() > 1) {
            const int key = std::atoi(first.c_str() + 1);
            if (key >= 0 && key < 128) kit.drums[static_cast<std::size_t>(key)] = words[1];
        }
    }
    return kit;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t be(const std::vector<uint8_t>& b, std::size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}
uint32_t le(const std::vector<uint8_t>& b, std::size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes; i-- > 0;) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}

struct MidiSong {
    std::vector<MidiNote> notes;  // by note-on time
    std::array<std::vector<ChannelState>, 16> states;  // each channel's changes in time order
    uint32_t division = 0;
    double end_ms = 0;  // where its last track ends

    const ChannelState& state(int channel, uint64_t tick) const {
        const auto& list = states[static_cast<std::size_t>(channel)];
        auto it = std::upper_bound(list.begin(), list.end(), tick,
                                   [](uint64_t t, const ChannelState& s) { return t < s.tick; });
        return it == list.begin() ? list.front() : *(it - 1);
    }
};

// Every note of the file with its time in milliseconds under the file's tempo
// map, and every channel's pan, bend and gain over time.
MidiSong read_midi(const std::string& path, int drum_channel) {
    const std::vector<uint8_t> b = read_bytes(path);
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd") throw std::runtime_error(path);
    const uint32_t tracks = be(b, 10, 2);
    MidiSong song;
    song.division = std::max<uint32_t>(be(b, 12, 2), 1);
    struct Raw {
        uint64_t tick;
        uint8_t status;  // 0xFF for a tempo
        uint8_t a;
        uint8_t c;
        uint32_t tempo;
    };
    std::vector<Raw> raw;
    uint64_t end_tick = 0;
    std::size_t at = 8 + be(b, 4, 4);
    for (uint32_t t = 0; t < tracks && at + 8 <= b.size(); ++t) {
        const std::size_t end = std::min<std::size_t>(b.size(), at + 8 + be(b, at + 4, 4));
        std::size_t p = at + 8;
        at = end;
        uint64_t tick = 0;
        uint8_t status = 0;
        const auto varlen = [&]() {
            uint32_t v = 0;
            while (p < end) {
                const uint8_t c = b[p++];
                v = (v << 7) | (c & 0x7F);
                if ((c & 0x80) == 0) break;
            }
            return v;
        };
        while (p < end) {
            tick += varlen();
            if (p >= end) break;
            uint8_t c = b[p];
            if (c >= 0x80) {
                ++p;
                if (c == 0xFF) {
                    const uint8_t type = p < end ? b[p++] : 0;
                    const uint32_t length = varlen();
                    if (type == 0x2F) {
                        end_tick = std::max(end_tick, tick);
                        break;
                    }
                    if (type == 0x51 && length >= 3 && p + 3 <= end) raw.push_back({tick, 0xFF, 0, 0, be(b, p, 3)});
                    p += length;
                    continue;
                }
                if (c == 0xF0 || c == 0xF7) {
                    p += varlen();
                    continue;
                }
                status = c;
            }
            const unsigned kind = status & 0xF0u;
            if (kind == 0xC0 || kind == 0xD0) {
                if (p < end) raw.push_back({tick, status, b[p], 0, 0});
                ++p;
            } else {
                if (p + 2 > end) break;
                raw.push_back({tick, status, b[p], b[p + 1], 0});
                p += 2;
            }
        }
    }
    std::stable_sort(raw.begin(), raw.end(), [](const Raw& x, const Raw& y) { return x.tick < y.tick; });

    struct Channel {
        int program = 0, pan = 64, wheel = 8192, range_semitones = 2, range_cents = 0;
        int rpn_msb = 127, rpn_lsb = 127, volume = 100, expression = 127;
        bool pedal = false;
        std::vector<std::size_t> held;  // notes released under the pedal
    };
    std::array<Channel, 16> channels{};
    const auto snapshot = [&](int c, uint64_t tick) {
        const Channel& ch = channels[static_cast<std::size_t>(c)];
        ChannelState s;
        s.tick = tick;
        s.pan = ch.pan <= 64 ? (ch.pan - 64) / 64.0 : (ch.pan - 64) / 63.0;
        s.bend_cents = (ch.wheel - 8192) / 8192.0 * (100.0 * ch.range_semitones + ch.range_cents);
        s.gain = curve(ch.volume) * curve(ch.expression);
        auto& list = song.states[static_cast<std::size_t>(c)];
        if (!list.empty() && list.back().tick == tick) {
            list.back() = s;
        } else {
            list.push_back(s);
        }
    };
    for (int c = 0; c < 16; ++c) snapshot(c, 0);
    // Sounding notes of each (channel, key), newest last: a note-off ends the newest.
    std::map<int, std::vector<std::size_t>> sounding;
    double ms = 0;
    uint64_t last_tick = 0;
    double ms_per_tick = 500.0 / song.division;
    for (const Raw& r : raw) {
        ms += static_cast<double>(r.tick - last_tick) * ms_per_tick;
        last_tick = r.tick;
        if (r.status == 0xFF) {
            if (r.tempo != 0) ms_per_tick = r.tempo / 1000.0 / song.division;
            continue;
        }
        const int c = r.status & 0x0F;
        Channel& ch = channels[static_cast<std::size_t>(c)];
        const unsigned kind = r.status & 0xF0u;
        if (kind == 0xC0) {
            ch.program = r.a & 0x7F;
        } else if (kind == 0xE0) {
            ch.wheel = r.a | (r.c << 7);
            snapshot(c, r.tick);
        } else if (kind == 0xB0) {
            switch (r.a) {
            case 7: ch.volume = r.c; break;
            case 10: ch.pan = r.c; break;
            case 11: ch.expression = r.c; break;
            case 101: ch.rpn_msb = r.c; break;
            case 100: ch.rpn_lsb = r.c; break;
            case 6:
                if (ch.rpn_msb == 0 && ch.rpn_lsb == 0) ch.range_semitones = r.c;
                break;
            case 38:
                if (ch.rpn_msb == 0 && ch.rpn_lsb == 0) ch.range_cents = r.c;
                break;
            case 64:
                ch.pedal = r.c >= 64;
                if (!ch.pedal) {
                    for (std::size_t n : ch.held) song.notes[n].end_tick = r.tick;
                    ch.held.clear();
                }
                break;
            case 121:
                // Reset All Controllers: the wheel to centre, expression full, the
                // pedal up, no registered parameter chosen; pan, volume and the
                // bend range stay.
                ch.wheel = 8192;
                ch.expression = 127;
                ch.rpn_msb = ch.rpn_lsb = 127;
                ch.pedal = false;
                for (std::size_t n : ch.held) song.notes[n].end_tick = r.tick;
                ch.held.clear();
                break;
            default: break;
            }
            snapshot(c, r.tick);
        } else if (kind == 0x90 && r.c != 0) {
            MidiNote note{ms, r.tick, UINT64_MAX, r.a, c == drum_channel, ch.program, c, curve(r.c)};
            sounding[c * 128 + r.a].push_back(song.notes.size());
            song.notes.push_back(note);
        } else if (kind == 0x80 || kind == 0x90) {
            auto& list = sounding[c * 128 + r.a];
            if (list.empty()) continue;
            const std::size_t n = list.back();
            list.pop_back();
            if (ch.pedal) {
                ch.held.push_back(n);
            } else {
                song.notes[n].end_tick = r.tick;
            }
        }
    }
    for (MidiNote& note : song.notes) note.end_tick = std::min(note.end_tick, last_tick);
    song.end_ms = ms + static_cast<double>(std::max(end_tick, last_tick) - last_tick) * ms_per_tick;
    return song;
}

// What the module's header says of its samples and channels.
struct ModuleHeader {
    std::string type;  // "mod", "mtm" or "xm"
    std::vector<double> channel_pans;  // -1..1 at the start of the song
    bool linear = true;                // XM: the linear frequency table
    struct Sample {
        int volume = 64;
        int finetune = 0;   // MOD and MTM: eighths of a semitone; XM: 1/128 semitone
        double pan = 0;     // XM: -1..1
        std::string file;   // XM: the sample's file, its name
    };
    // MOD and MTM: by sample number; XM: by instrument number, each key's sample.
    std::vector<Sample> samples;
    std::vector<std::array<int, 96>> keymaps;  // XM: instrument's sample for each note
    std::vector<std::vector<Sample>> instrument_samples;

    Sample sample(int number, int note) const {
        if (type != "xm") {
            return number > 0 && static_cast<std::size_t>(number) <= samples.size() ? samples[static_cast<std::size_t>(number - 1)]
                                                                                     : Sample{};
        }
        if (number <= 0 || static_cast<std::size_t>(number) > keymaps.size()) return Sample{};
        const auto& list = instrument_samples[static_cast<std::size_t>(number - 1)];
        // libopenmpt's XM notes count from C-0 as 13.
        const int key = std::clamp(note - 13, 0, 95);
        const int s = keymaps[static_cast<std::size_t>(number - 1)][static_cast<std::size_t>(key)];
        return s >= 0 && static_cast<std::size_t>(s) < list.size() ? list[static_cast<std::size_t>(s)] : Sample{};
    }
};

ModuleHeader read_header(const std::vector<uint8_t>& b, const std::string& type, int channels) {
    ModuleHeader h;
    h.type = type;
    h.channel_pans.assign(static_cast<std::size_t>(channels), 0.0);
    if (type == "mod") {
        for (int c = 0; c < channels; ++c) h.channel_pans[static_cast<std::size_t>(c)] = c % 4 == 0 || c % 4 == 3 ? -1 : 1;
        for (int s = 0; s < 31; ++s) {
            const std::size_t at = 20 + 30 * static_cast<std::size_t>(s);
            ModuleHeader::Sample sample;
            const int nibble = b.at(at + 24) & 0x0F;
            sample.finetune = nibble < 8 ? nibble : nibble - 16;
            sample.volume = std::min<int>(b.at(at + 25), 64);
            h.samples.push_back(sample);
        }
    } else if (type == "mtm") {
        for (int c = 0; c < channels; ++c) h.channel_pans[static_cast<std::size_t>(c)] = (b.at(34 + static_cast<std::size_t>(c)) & 15) / 7.5 - 1;
        const int count = b.at(30);
        for (int s = 0; s < count; ++s) {
            const std::size_t at = 66 + 37 * static_cast<std::size_t>(s);
            ModuleHeader::Sample sample;
            sample.finetune = static_cast<int8_t>(b.at(at + 34));
            sample.volume = std::min<int>(b.at(at + 35), 64);
            h.samples.push_back(sample);
        }
    } else if (type == "xm") {
        h.linear = (le(b, 74, 2) & 1) != 0;
        const uint32_t patterns = le(b, 70, 2);
        const uint32_t instruments = le(b, 72, 2);
        std::size_t at = 60 + le(b, 60, 4);
        for (uint32_t p = 0; p < patterns; ++p) at += le(b, at, 4) + le(b, at + 7, 2);
        for (uint32_t i = 0; i < instruments; ++i) {
            const std::size_t start = at;
            const uint32_t size = le(b, at, 4);
            const uint32_t count = le(b, at + 27, 2);
            std::array<int, 96> keymap{};
            std::vector<ModuleHeader::Sample> list;
            at = start + size;
            if (count > 0) {
                for (int k = 0; k < 96; ++k) keymap[static_cast<std::size_t>(k)] = b.at(start + 33 + static_cast<std::size_t>(k));
                uint32_t data = 0;
                for (uint32_t s = 0; s < count; ++s, at += 40) {
                    ModuleHeader::Sample sample;
                    data += le(b, at, 4);
                    sample.volume = std::min<int>(b.at(at + 12), 64);
                    sample.finetune = static_cast<int8_t>(b.at(at + 13));
                    sample.pan = b.at(at + 15) / 127.5 - 1;
                    std::string name(reinterpret_cast<const char*>(b.data() + at + 18), 22);
                    name = name.substr(0, name.find('\0'));
                    sample.file = name;
                    list.push_back(sample);
                }
                at += data;
            }
            h.keymaps.push_back(keymap);
            h.instrument_samples.push_back(list);
        }
    }
    return h;
}

// The state of a module note at the end of a row in which it sounds.
struct RowSound {
    uint32_t song_row;
    int volume;            // 0..64
    double pan;            // -1..1
    double cents;          // 100 * note + slides and finetune against the plain note
};

struct ModuleNote {
    double ms;
    int note;
    int sample;
    std::string file;  // the sample's file, from its slot name "NN: file"
    uint32_t song_row;
    std::vector<RowSound> rows;
};

struct Counts {
    long midi = 0, kept = 0, volume_effects = 0, delays = 0, pan_effects = 0, pitch_effects = 0, tempo_effects = 0;
    std::vector<double> duration_errors;  // per song: the module's playing time against the song's, in ms
    std::vector<double> errors;
    std::vector<double> steady_errors;  // against the note-ons' places in the module's time
    std::vector<double> volume_errors, pan_errors, pitch_errors;  // per note, its rows' mean
    long pitch_rows = 0, pitch_rows_within_10 = 0;
    double song_ms = 0, module_ms = 0;  // the songs' and the modules' playing times, added up
};

// libopenmpt's command numbers, the same for every format it reads.
constexpr int kPortamentoUp = 2, kPortamentoDown = 3, kPanning8 = 9, kJump = 12, kVolume = 13, kBreak = 14,
              kSpeed = 16, kTempo = 17, kExtended = 19, kExtraFine = 28;
constexpr int kVolumeColumnVolume = 1, kVolumeColumnPanning = 2;
constexpr int kNoteCut = 254, kKeyOff = 255;

// Amiga period of libopenmpt's MOD note n (61 is period 428) at finetune 0,
// the equal-tempered value ProTracker's table rounds.
double amiga_period(int note, int finetune_eighths) {
    return 428.0 * std::exp2((61 - note) / 12.0 - finetune_eighths / 96.0);
}

// One channel as the cells leave it, row by row.
struct Voice {
    int note_index = -1;  // into the module's notes, -1 while silent
    int note = 0, sample = 0;
    int volume = 0;
    double pan = 0;
    double plain_period = 0, period = 0;  // MOD and MTM
    double linear_units = 0;              // XM: 1/64 semitone against the plain note
    int finetune = 0;                     // XM: the note's sample's
    std::array<int, 8> memory{};          // XM: the last parameter of 1xx, 2xx, E1x, E2x, X1x, X2x
};

// Also gives the time at which each song row starts.
std::vector<ModuleNote> module_notes(const std::string& path, Counts& counts, double& end_ms,
                                     std::vector<double>& row_ms) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    openmpt_module* m = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr);
    if (m == nullptr) throw std::runtime_error(path);
    const char* type_text = openmpt_module_get_metadata(m, "type");
    const std::string type = type_text != nullptr ? type_text : "";
    openmpt_free_string(type_text);
    std::vector<ModuleNote> notes;
    const int orders = openmpt_module_get_num_orders(m);
    const int channels = openmpt_module_get_num_channels(m);
    const ModuleHeader header = read_header(bytes, type, channels);
    const bool xm = type == "xm";
    std::vector<std::string> files(1);
    for (int i = 0; i < openmpt_module_get_num_samples(m); ++i) {
        const char* name = openmpt_module_get_sample_name(m, i);
        const std::string text = name != nullptr ? name : "";
        openmpt_free_string(name);
        files.push_back(text.size() > 4 ? text.substr(4) : "");
    }
    end_ms = openmpt_module_get_duration_seconds(m) * 1000.0;
    std::vector<Voice> voices(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) voices[static_cast<std::size_t>(c)].pan = header.channel_pans[static_cast<std::size_t>(c)];
    int speed = 6;
    int bpm = 125;
    double start = 0;
    uint32_t song_row = 0;
    const auto get = [&](int pattern, int row, int c, int what) {
        return openmpt_module_get_pattern_row_channel_command(m, pattern, row, c, what);
    };
    // The rows in the order a player plays them: a pattern break (Dxx) ends its
    // pattern and starts the next order at row xx, a position jump (Bxx)
    // forward skips orders, and one back to an order already played is the
    // song's end, where libopenmpt's duration ends too. Rows after a break are
    // never heard, so their notes and effects do not count.
    int first_row = 0;
    for (int order = 0; order >= 0 && order < orders;) {
        const int pattern = openmpt_module_get_order_pattern(m, order);
        const int rows = openmpt_module_get_pattern_num_rows(m, pattern);
        int next_order = order + 1;
        int next_row = 0;
        bool leaves = false;
        for (int row = std::min(first_row, std::max(rows - 1, 0)); row < rows && !leaves; ++row, ++song_row) {
            for (int c = 0; c < channels; ++c) {
                const int effect = get(pattern, row, c, OPENMPT_MODULE_COMMAND_EFFECT);
                const int parameter = get(pattern, row, c, OPENMPT_MODULE_COMMAND_PARAMETER);
                if (effect == kJump) {
                    next_order = parameter <= order ? -1 : parameter;
                    leaves = true;
                }
                if (effect == kBreak) {
                    next_row = parameter;
                    leaves = true;
                }
            }
            // Speed and BPM effects take hold at the start of their row.
            for (int c = 0; c < channels; ++c) {
                const int effect = get(pattern, row, c, OPENMPT_MODULE_COMMAND_EFFECT);
                const int parameter = get(pattern, row, c, OPENMPT_MODULE_COMMAND_PARAMETER);
                if (effect == kSpeed && parameter > 0 && parameter < 0x20) speed = parameter;
                if ((effect == kSpeed || effect == kTempo) && parameter >= 0x20) bpm = parameter;
                if (effect == kSpeed || effect == kTempo) ++counts.tempo_effects;
            }
            const double tick_ms = 2500.0 / bpm;
            const double next = start + speed * tick_ms;
            row_ms.push_back(start);
            for (int c = 0; c < channels; ++c) {
                Voice& v = voices[static_cast<std::size_t>(c)];
                const int effect = get(pattern, row, c, OPENMPT_MODULE_COMMAND_EFFECT);
                const int parameter = get(pattern, row, c, OPENMPT_MODULE_COMMAND_PARAMETER);
                const int note = get(pattern, row, c, OPENMPT_MODULE_COMMAND_NOTE);
                int sample = get(pattern, row, c, OPENMPT_MODULE_COMMAND_INSTRUMENT);
                const int volume_command = get(pattern, row, c, OPENMPT_MODULE_COMMAND_VOLUMEEFFECT);
                const int volume_value = get(pattern, row, c, OPENMPT_MODULE_COMMAND_VOLUME);
                if (effect == kVolume && parameter > 0) ++counts.volume_effects;
                double ms = start;
                const int high = parameter >> 4, low = parameter & 0x0F;
                if (effect == kExtended && high == 0xD) {
                    ++counts.delays;
                    ms += tick_ms * low;
                }
                if (note == kNoteCut || note == kKeyOff) v.note_index = -1;
                if (note > 0 && note < 120) {
                    if (sample == 0) sample = v.sample;
                    const ModuleHeader::Sample s = header.sample(sample, note);
                    v.note = note;
                    v.sample = sample;
                    v.volume = s.volume;
                    if (xm && get(pattern, row, c, OPENMPT_MODULE_COMMAND_INSTRUMENT) != 0) v.pan = s.pan;
                    v.finetune = s.finetune;
                    v.linear_units = 0;
                    v.plain_period = v.period = amiga_period(note, xm ? 0 : s.finetune);
                    if (sample > 0) {
                        v.note_index = static_cast<int>(notes.size());
                        // In XM the instrument's keymap names the sample that plays the note.
                        const std::string file = xm ? s.file
                                               : static_cast<std::size_t>(sample) < files.size()
                                                     ? files[static_cast<std::size_t>(sample)]
                                                     : "";
                        notes.push_back({ms, note, sample, file, song_row, {}});
                    }
                } else if (sample > 0) {
                    v.volume = header.sample(sample, v.note).volume;  // a sample number alone sets its volume
                }
                if (volume_command == kVolumeColumnVolume) v.volume = std::min(volume_value, 64);
                if (volume_command == kVolumeColumnPanning) {
                    v.pan = volume_value / 32.0 - 1;
                    ++counts.pan_effects;
                }
                // A slide over the row's ticks after its first; a parameter of 0
                // repeats the last one in XM, and does nothing in MOD and MTM.
                const auto remembered = [&](int slot, int value) {
                    if (!xm) return value;
                    int& last = v.memory[static_cast<std::size_t>(slot)];
                    if (value != 0) last = value;
                    return last;
                };
                const auto slide = [&](double amount) {  // positive: higher
                    if (xm && header.linear) {
                        v.linear_units += amount;
                    } else {
                        v.period = std::max(1.0, v.period - amount);
                    }
                    ++counts.pitch_effects;
                };
                const double per_tick = xm && header.linear ? 4.0 : 1.0;
                switch (effect) {
                case kVolume:
                    v.volume = std::min(parameter, 64);
                    if (v.volume == 0 && note == 0) v.note_index = -1;  // a note cut
                    break;
                case kPortamentoUp: slide(per_tick * remembered(0, parameter) * (speed - 1)); break;
                case kPortamentoDown: slide(-per_tick * remembered(1, parameter) * (speed - 1)); break;
                case kPanning8:
                    v.pan = parameter / 127.5 - 1;
                    ++counts.pan_effects;
                    break;
                case kExtraFine:
                    if (high == 1) slide(remembered(4, low));
                    if (high == 2) slide(-remembered(5, low));
                    break;
                case kExtended:
                    if (high == 1) slide(per_tick * remembered(2, low));
                    if (high == 2) slide(-per_tick * remembered(3, low));
                    if (high == 8) {
                        v.pan = low / 7.5 - 1;
                        ++counts.pan_effects;
                    }
                    if (high == 5 && note > 0 && note < 120) {
                        ++counts.pitch_effects;
                        if (xm) {
                            v.linear_units = ((low - 8) * 16 - v.finetune) / 2.0;
                        } else {
                            v.period = amiga_period(note, low < 8 ? low : low - 16);
                        }
                    }
                    if (high == 0xC) v.note_index = -1;  // cut within the row
                    break;
                default: break;
                }
                if (v.note_index >= 0) {
                    const double cents = xm && header.linear ? v.linear_units * 100.0 / 64.0
                                                             : 1200.0 * std::log2(v.plain_period / v.period);
                    notes[static_cast<std::size_t>(v.note_index)].rows.push_back(
                        {song_row, v.volume, v.pan, 100.0 * v.note + cents});
                }
            }
            start = next;
        }
        order = next_order;
        first_row = next_row;
    }
    row_ms.push_back(start);
    openmpt_module_destroy(m);
    return notes;
}

void measure(const std::string& midi_path, const std::string& module_path, int drum_channel, int fract,
             const Kit& kit, Counts& counts) {
    MidiSong song = read_midi(midi_path, drum_channel);
    std::vector<MidiNote>& midi = song.notes;
    double end_ms = 0;
    std::vector<double> row_ms;
    std::vector<ModuleNote> module = module_notes(module_path, counts, end_ms, row_ms);
    // Where a note-on belongs in the module's own time: at its place between
    // the starts of the rows around it, rows of division * 4 / fract ticks.
    const double ticks_per_row = std::max(1.0, std::floor(song.division * 4.0 / fract));
    const auto module_time = [&](const MidiNote& note) {
        const double row = static_cast<double>(note.tick) / ticks_per_row;
        const auto whole = static_cast<std::size_t>(row);
        if (whole + 1 >= row_ms.size()) return row_ms.back() + (row - static_cast<double>(row_ms.size() - 1)) * 100.0;
        return row_ms[whole] + (row - static_cast<double>(whole)) * (row_ms[whole + 1] - row_ms[whole]);
    };
    counts.duration_errors.push_back(std::fabs(end_ms - song.end_ms));
    counts.song_ms += song.end_ms;
    counts.module_ms += end_ms;
    // A song longer than the module's patterns is measured as far as they go.
    while (!midi.empty() && midi.back().ms >= end_ms) midi.pop_back();
    counts.midi += static_cast<long>(midi.size());
    counts.kept += static_cast<long>(module.size());

    // The song's loudest moment: the largest velocity * channel gain of any
    // note while it sounds.
    double loudest = 0;
    for (const MidiNote& n : midi) {
        const auto& list = song.states[static_cast<std::size_t>(n.channel)];
        double gain = song.state(n.channel, n.tick).gain;
        for (auto it = std::upper_bound(list.begin(), list.end(), n.tick,
                                        [](uint64_t t, const ChannelState& s) { return t < s.tick; });
             it != list.end() && it->tick < n.end_tick; ++it)
            gain = std::max(gain, it->gain);
        loudest = std::max(loudest, n.velocity_gain * gain);
    }

    // Each sample's transposition: the commonest key minus module note among
    // note-ons within 150 ms of its notes.
    std::map<int, std::map<int, int>> votes;
    for (const ModuleNote& n : module) {
        const auto from = std::lower_bound(midi.begin(), midi.end(), n.ms - 150,
                                           [](const MidiNote& x, double ms) { return x.ms < ms; });
        for (auto it = from; it != midi.end() && it->ms <= n.ms + 150; ++it)
            if (kit.may_play(*it, n.file)) ++votes[n.sample][it->key - n.note];
    }
    std::map<int, int> offset;
    for (const auto& [sample, count] : votes) {
        offset[sample] = std::max_element(count.begin(), count.end(), [](const auto& x, const auto& y) {
                             return x.second < y.second;
                         })->first;
    }
    std::stable_sort(module.begin(), module.end(), [](const ModuleNote& x, const ModuleNote& y) { return x.ms < y.ms; });
    // The module's pitch range, as far as its notes show it: a note whose key
    // lies outside was clamped into it, which no bend can mend, and its pitch
    // is not compared.
    int lowest = 1000, highest = -1000;
    for (const ModuleNote& n : module) {
        lowest = std::min(lowest, n.note);
        highest = std::max(highest, n.note);
    }
    // A module whose tempo differs a little from the song's drifts away from
    // it over time, by far more than a row in a long song: notes are matched
    // by where they belong in the module's time, and the steady error is the
    // one against that place, the start error against the song's own time.
    for (const ModuleNote& n : module) {
        // The nearest note-on it may play, a note-on of another key than the
        // sample's transposition gives counting as 60 ms further away.
        MidiNote* chosen = nullptr;
        double chosen_score = 0;
        double chosen_place = 0;
        const auto from = std::lower_bound(midi.begin(), midi.end(), n.ms - 60000,
                                           [](const MidiNote& x, double ms) { return x.ms < ms; });
        for (auto it = from; it != midi.end() && it->ms <= n.ms + 60000; ++it) {
            if (it->matched || !kit.may_play(*it, n.file)) continue;
            const double place = module_time(*it);
            if (std::fabs(place - n.ms) > 2000) continue;
            const double score = std::fabs(place - n.ms) + (it->key - n.note == offset[n.sample] ? 0.0 : 60.0);
            if (chosen == nullptr || score < chosen_score) {
                chosen = &*it;
                chosen_score = score;
                chosen_place = place;
            }
        }
        if (chosen == nullptr) continue;
        chosen->matched = true;
        counts.errors.push_back(std::fabs(chosen->ms - n.ms));
        counts.steady_errors.push_back(std::fabs(chosen_place - n.ms));

        // A module note a semitone or more further from its key than the wheel
        // at its start explains was matched to another note of a chord (its
        // own went elsewhere or was dropped): its pitch is not compared.
        const int unbent = chosen->key - offset[n.sample];
        const double start_bend = std::fabs(song.state(chosen->channel, chosen->tick).bend_cents) / 100.0;
        const bool compare_pitch = !chosen->drum && unbent >= lowest && unbent <= highest &&
                                   std::abs(n.note - unbent) <= start_bend + 1.0;
        // The rows it sounds in, until the MIDI note ends (the first row always).
        double volume = 0, pan = 0, pitch = 0;
        int rows = 0;
        for (const RowSound& r : n.rows) {
            const auto row_end = static_cast<uint64_t>((r.song_row + 1) * ticks_per_row) - 1;
            if (rows > 0 && row_end > chosen->end_tick) break;
            const ChannelState& s = song.state(chosen->channel, std::max(row_end, chosen->tick));
            const auto decibels = [](double amplitude) { return std::max(-40.0, 20.0 * std::log10(std::max(amplitude, 1e-9))); };
            const double wanted = loudest > 0 ? chosen->velocity_gain * s.gain / loudest : 0;
            volume += std::fabs(decibels(r.volume / 64.0) - decibels(wanted));
            pan += std::fabs(r.pan - s.pan);
            if (compare_pitch) {
                const double wanted_cents = 100.0 * (chosen->key - offset[n.sample]) + s.bend_cents;
                const double off = std::fmod(r.cents - wanted_cents, 1200.0);
                const double error = std::fabs(off > 600 ? off - 1200 : off < -600 ? off + 1200 : off);
                pitch += error;
                ++counts.pitch_rows;
                if (error <= 10.0) ++counts.pitch_rows_within_10;
            }
            ++rows;
        }
        if (rows == 0) continue;
        counts.volume_errors.push_back(volume / rows);
        counts.pan_errors.push_back(pan / rows);
        if (compare_pitch) counts.pitch_errors.push_back(pitch / rows);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int drum_channel = 9;
    int fract = 16;
    Kit kit;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-d", 0) == 0) {
            drum_channel = std::atoi(arg.c_str() + 2) - 1;
        } else if (arg.rfind("-f", 0) == 0) {
            fract = std::max(1, std::atoi(arg.c_str() + 2));
        } else if (arg.rfind("-c", 0) == 0) {
            try {
                kit = read_kit(arg.substr(2));
            } catch (const std::exception&) {
                std::fprintf(stderr, "kervo_measure: cannot read %s\n", arg.c_str() + 2);
                return 1;
            }
        } else {
            names.push_back(arg);
        }
    }
    if (names.empty() || names.size() % 2 != 0) {
        std::fprintf(stderr, "Use: kervo_measure [-dCHANNEL] [-fFRACT] [-cCONFIG] SONG.mid MODULE [SONG.mid MODULE ...]\n");
        return 1;
    }
    Counts counts;
    try {
        for (std::size_t i = 0; i < names.size(); i += 2) measure(names[i], names[i + 1], drum_channel, fract, kit, counts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kervo_measure: cannot read %s\n", e.what());
        return 1;
    }
    const auto summary = [](std::vector<double>& e, double& mean, double& p95) {
        std::sort(e.begin(), e.end());
        double sum = 0;
        for (double x : e) sum += x;
        mean = e.empty() ? 0 : sum / static_cast<double>(e.size());
        p95 = e.empty() ? 0 : e[std::min(e.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(e.size())))];
    };
    double duration = 0, duration95 = 0;
    summary(counts.duration_errors, duration, duration95);
    double mean = 0, p95 = 0, steady_mean = 0, steady_p95 = 0, volume = 0, volume95 = 0, pan = 0, pan95 = 0, pitch = 0,
           pitch95 = 0;
    summary(counts.errors, mean, p95);
    summary(counts.steady_errors, steady_mean, steady_p95);
    summary(counts.volume_errors, volume, volume95);
    summary(counts.pan_errors, pan, pan95);
    summary(counts.pitch_errors, pitch, pitch95);
    const double within = counts.pitch_rows > 0 ? static_cast<double>(counts.pitch_rows_within_10) / counts.pitch_rows : 1.0;
    std::printf("midi_notes %ld kept %ld mean_ms %.1f p95_ms %.1f steady_mean_ms %.1f steady_p95_ms %.1f "
                "volume_effects %ld delays %ld volume_db %.2f volume_p95_db %.2f pan %.3f pan_p95 %.3f "
                "pitch_cents %.1f pitch_p95_cents %.1f pitch_rows_within_10 %.3f pan_effects %ld pitch_effects %ld "
                "tempo_effects %ld duration_error_ms %.0f song_ms %.0f module_ms %.0f\n",
                counts.midi, counts.kept, mean, p95, steady_mean, steady_p95, counts.volume_effects, counts.delays,
                volume, volume95, pan, pan95, pitch, pitch95, within, counts.pan_effects, counts.pitch_effects,
                counts.tempo_effects, duration, counts.song_ms, counts.module_ms);
    return 0;
}
