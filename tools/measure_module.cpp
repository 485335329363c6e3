// How closely modules play their MIDI files: for pairs of a MIDI file and the
// module converted from it, the notes the modules keep, how far their starts lie
// from the MIDI file's note-ons (mean and 95th percentile, in milliseconds), and
// how many volume and note delay effects they hold.
//
//   kervo_measure [-dCHANNEL] [-fFRACT] [-cCONFIG] SONG.mid MODULE [SONG.mid MODULE ...]
//
// The module is read with libopenmpt, which also gives each row's time as a
// player sees it. Each note of the module is matched to a note-on of the MIDI
// file that its sample may play (by the configuration's program lists and drum
// keys, the sample known by the file name in its slot name): among those not
// yet matched, the nearest in time, where one whose key does not stand to the
// module's note as most of that sample's notes do (its transposition) counts
// as 60 ms further away. Only note-ons up to the module's end count. Prints one line of totals.

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <cctype>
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

struct MidiNote {
    double ms;
    uint64_t tick;
    int key;
    bool drum;
    int program;
    bool matched = false;
};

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

uint32_t be(const std::vector<uint8_t>& b, std::size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}

// Every note-on of the file with its time in milliseconds under the file's tempo map.
std::vector<MidiNote> midi_notes(const std::string& path, int drum_channel, uint32_t& division_out) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd") throw std::runtime_error(path);
    const uint32_t tracks = be(b, 10, 2);
    const uint32_t division = be(b, 12, 2);
    division_out = division;
    struct Raw {
        uint64_t tick;
        int order;
        int key;  // -1: tempo, -2: program change
        uint32_t tempo;  // or the program, or the channel of a note
        bool drum;
    };
    std::vector<Raw> raw;
    std::size_t at = 8 + be(b, 4, 4);
    int order = 0;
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
                    if (type == 0x2F) break;
                    if (type == 0x51 && length >= 3 && p + 3 <= end)
                        raw.push_back({tick, order++, -1, be(b, p, 3), false});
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
            const int channel = status & 0x0F;
            if (kind == 0xC0 || kind == 0xD0) {
                if (kind == 0xC0 && p < end) raw.push_back({tick, order++, -2, static_cast<uint32_t>(channel << 8 | b[p]), false});
                ++p;
            } else {
                if (p + 2 > end) break;
                if (kind == 0x90 && b[p + 1] != 0) raw.push_back({tick, order++, b[p], static_cast<uint32_t>(channel), channel == drum_channel});
                p += 2;
            }
        }
    }
    std::stable_sort(raw.begin(), raw.end(), [](const Raw& x, const Raw& y) { return x.tick < y.tick; });
    std::vector<MidiNote> notes;
    double ms = 0;
    uint64_t last_tick = 0;
    double ms_per_tick = 500.0 / division;
    std::vector<int> programs(16, 0);
    for (const Raw& r : raw) {
        ms += static_cast<double>(r.tick - last_tick) * ms_per_tick;
        last_tick = r.tick;
        if (r.key == -1) {
            if (r.tempo != 0) ms_per_tick = r.tempo / 1000.0 / division;
        } else if (r.key == -2) {
            programs[r.tempo >> 8] = static_cast<int>(r.tempo & 0x7F);
        } else {
            notes.push_back({ms, r.tick, r.key, r.drum, programs[r.tempo]});
        }
    }
    return notes;
}

struct ModuleNote {
    double ms;
    int note;
    int sample;
    std::string file;  // the sample's file, from its slot name "NN: file"
};

struct Counts {
    long midi = 0, kept = 0, volume_effects = 0, delays = 0;
    std::vector<double> errors;
    std::vector<double> steady_errors;  // against the note-ons' places in the module's time
};

std::string command_text(openmpt_module* m, int pattern, int row, int channel, int what) {
    const char* text = openmpt_module_format_pattern_row_channel_command(m, pattern, row, channel, what);
    std::string copy = text != nullptr ? text : "";
    openmpt_free_string(text);
    return copy;
}

// Also gives the time at which each song row starts.
std::vector<ModuleNote> module_notes(const std::string& path, Counts& counts, double& end_ms,
                                     std::vector<double>& row_ms) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    openmpt_module* m = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr);
    if (m == nullptr) throw std::runtime_error(path);
    std::vector<ModuleNote> notes;
    const int orders = openmpt_module_get_num_orders(m);
    const int channels = openmpt_module_get_num_channels(m);
    std::vector<std::string> files(1);
    for (int i = 0; i < openmpt_module_get_num_samples(m); ++i) {
        const char* name = openmpt_module_get_sample_name(m, i);
        const std::string text = name != nullptr ? name : "";
        openmpt_free_string(name);
        files.push_back(text.size() > 4 ? text.substr(4) : "");
    }
    end_ms = openmpt_module_get_duration_seconds(m) * 1000.0;
    int speed = 6;
    int bpm = 125;
    double start = 0;
    for (int order = 0; order < orders; ++order) {
        const int pattern = openmpt_module_get_order_pattern(m, order);
        const int rows = openmpt_module_get_pattern_num_rows(m, pattern);
        for (int row = 0; row < rows; ++row) {
            // Speed and BPM effects take hold at the start of their row.
            for (int c = 0; c < channels; ++c) {
                const std::string effect = command_text(m, pattern, row, c, OPENMPT_MODULE_COMMAND_EFFECT);
                const int parameter = openmpt_module_get_pattern_row_channel_command(m, pattern, row, c,
                                                                                    OPENMPT_MODULE_COMMAND_PARAMETER);
                if (effect == "F" && parameter > 0 && parameter < 0x20) speed = parameter;
                if (effect == "F" && parameter >= 0x20) bpm = parameter;
            }
            const double tick_ms = 2500.0 / bpm;
            const double next = start + speed * tick_ms;
            row_ms.push_back(start);
            for (int c = 0; c < channels; ++c) {
                const std::string effect = command_text(m, pattern, row, c, OPENMPT_MODULE_COMMAND_EFFECT);
                const int parameter = openmpt_module_get_pattern_row_channel_command(m, pattern, row, c,
                                                                                    OPENMPT_MODULE_COMMAND_PARAMETER);
                const int note = openmpt_module_get_pattern_row_channel_command(m, pattern, row, c,
                                                                               OPENMPT_MODULE_COMMAND_NOTE);
                const int sample = openmpt_module_get_pattern_row_channel_command(m, pattern, row, c,
                                                                                 OPENMPT_MODULE_COMMAND_INSTRUMENT);
                if (effect == "C" && parameter > 0) ++counts.volume_effects;
                double ms = start;
                if (effect == "E" && (parameter & 0xF0) == 0xD0) {
                    ++counts.delays;
                    ms += tick_ms * (parameter & 0x0F);
                }
                if (note > 0 && note < 120 && sample > 0)
                    notes.push_back({ms, note, sample, files.at(static_cast<std::size_t>(sample))});
            }
            start = next;
        }
    }
    row_ms.push_back(start);
    openmpt_module_destroy(m);
    return notes;
}

void measure(const std::string& midi_path, const std::string& module_path, int drum_channel, int fract,
             const Kit& kit, Counts& counts) {
    uint32_t division = 0;
    std::vector<MidiNote> midi = midi_notes(midi_path, drum_channel, division);
    double end_ms = 0;
    std::vector<double> row_ms;
    std::vector<ModuleNote> module = module_notes(module_path, counts, end_ms, row_ms);
    // Where a note-on belongs in the module's own time: at its place between
    // the starts of the rows around it, rows of division * 4 / fract ticks.
    const double ticks_per_row = std::max(1.0, std::floor(division * 4.0 / fract));
    const auto module_time = [&](const MidiNote& note) {
        const double row = static_cast<double>(note.tick) / ticks_per_row;
        const auto whole = static_cast<std::size_t>(row);
        if (whole + 1 >= row_ms.size()) return row_ms.back() + (row - static_cast<double>(row_ms.size() - 1)) * 100.0;
        return row_ms[whole] + (row - static_cast<double>(whole)) * (row_ms[whole + 1] - row_ms[whole]);
    };
    // A song longer than the module's patterns is measured as far as they go.
    while (!midi.empty() && midi.back().ms >= end_ms) midi.pop_back();
    counts.midi += static_cast<long>(midi.size());
    counts.kept += static_cast<long>(module.size());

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
    double mean = 0, p95 = 0, steady_mean = 0, steady_p95 = 0;
    summary(counts.errors, mean, p95);
    summary(counts.steady_errors, steady_mean, steady_p95);
    std::printf("midi_notes %ld kept %ld mean_ms %.1f p95_ms %.1f steady_mean_ms %.1f steady_p95_ms %.1f "
                "volume_effects %ld delays %ld\n",
                counts.midi, counts.kept, mean, p95, steady_mean, steady_p95, counts.volume_effects, counts.delays);
    return 0;
}
