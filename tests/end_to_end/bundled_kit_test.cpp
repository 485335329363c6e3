// The bundled kit and example song: the committed files are exactly what the
// generators make, the converter loads both configurations with every General
// MIDI program and drum key on a tuned sample, every sample fits a module slot,
// and every melodic sample sounds the note its "sample" line gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "base/byte_io.h"
#include "support/pitch.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using kervo::testing::read_file;
using kervo::testing::TempDir;

const fs::path kKitDir = fs::path(KERVO_SOURCE_DIR) / "examples" / "kit";

int run_tool(const std::string& command) { return std::system(command.c_str()); }

TEST(BundledContent, GeneratorsReproduceTheCommittedFilesByteForByte) {
    TempDir dir;
    ASSERT_EQ(run_tool(std::string(KERVO_KIT_GENERATOR) + " " + dir.path().string()), 0);
    ASSERT_EQ(run_tool(std::string(KERVO_DEMO_SONG) + " " + dir.file("demo.mid")), 0);

    std::set<std::string> generated, committed;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename() != "demo.mid") generated.insert(e.path().filename().string());
    std::uintmax_t kit_bytes = 0;
    for (const auto& e : fs::directory_iterator(kKitDir)) {
        committed.insert(e.path().filename().string());
        kit_bytes += e.file_size();
    }
    EXPECT_EQ(generated, committed);
    for (const auto& name : generated) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(read_file(dir.file(name)) == read_file((kKitDir / name).string()));
    }
    EXPECT_TRUE(read_file(dir.file("demo.mid")) ==
                read_file((fs::path(KERVO_SOURCE_DIR) / "examples" / "demo.mid").string()));
    // The kit ships inside the source tree, so it has to stay small.
    EXPECT_LT(kit_bytes, 1000u * 1000u);
}

// What a configuration says, read with the grammar's own rules (comments only
// in the first column; on program lines every word after the number is a name).
struct KitConfig {
    std::map<int, std::vector<std::string>> programs;  // 128 = "def"
    std::map<int, std::string> drums;
    std::map<int, std::string> drum_notes;  // as written, "" without one
    struct Tuning {
        std::string note;
        long loop_start_words = 0;
        long loop_length_words = 0;
    };
    std::map<std::string, Tuning> samples;
    std::set<std::string> envelopes;  // the samples with an envelope line
    std::map<std::string, std::string> keywords;
    std::vector<std::string> faults;
};

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// MIDI note of a note name, or -1: a letter, an optional "#", an octave; C2 = 60.
int note_number(const std::string& name) {
    static const std::map<char, int> kBase = {{'A', 45}, {'B', 47}, {'C', 36}, {'D', 38},
                                              {'E', 40}, {'F', 41}, {'G', 43}};
    if (name.empty() || !kBase.count(static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])))))
        return -1;
    const bool sharp = name.size() > 1 && name[1] == '#';
    const std::string octave = name.substr(sharp ? 2 : 1);
    char* end = nullptr;
    const long value = std::strtol(octave.c_str(), &end, 10);
    if (octave.empty() || *end != '\0') return -1;  // the kit writes plain octave numbers only
    return static_cast<int>(value) * 12 + kBase.at(static_cast<char>(std::toupper(name[0]))) + (sharp ? 1 : 0);
}

KitConfig read_kit_config(const fs::path& path) {
    KitConfig config;
    std::ifstream in(path);
    int line_number = 0, previous_program = 0;
    static const std::set<std::string> kKeywords = {"spath",  "sample",     "modfmt",  "maxchan", "drumch",
                                                    "rgmode", "fract",      "extend",  "nocopy",  "title",
                                                    "sustain", "expression", "delay", "smartchan", "pan", "bend",
                                                    "reuse", "loop", "clock", "vibrato"};
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        const std::string where = path.filename().string() + ":" + std::to_string(line_number);
        if (!line.empty() && line[0] == '#') continue;
        const auto words = words_of(line);
        if (words.empty()) continue;
        const std::string& first = words[0];
        if (first == "def" || std::isdigit(static_cast<unsigned char>(first[0]))) {
            const int program = first == "def" ? 128 : std::atoi(first.c_str());
            if (program > 128) config.faults.push_back(where + " program above 128");
            if (words.size() > 1 && words[1] == "\"") {
                if (config.programs.count(program)) config.faults.push_back(where + " ditto over a list");
                config.programs[program] = config.programs[previous_program];
                continue;
            }
            previous_program = program;
            for (std::size_t i = 1; i < words.size(); ++i) config.programs[program].push_back(words[i]);
        } else if (first.size() > 1 && first[0] == 'd' && std::isdigit(static_cast<unsigned char>(first[1]))) {
            const int key = std::atoi(first.c_str() + 1);
            if (key > 127 || words.size() < 2) config.faults.push_back(where + " bad drum line");
            config.drums[key] = words[1];
            config.drum_notes[key] = words.size() > 2 ? words[2] : "";
        } else if (first == "sample") {
            if (words.size() < 3 || note_number(words[2]) < 0) {
                config.faults.push_back(where + " bad sample line");
                continue;
            }
            KitConfig::Tuning t;
            t.note = words[2];
            if (words.size() > 3) t.loop_start_words = std::atol(words[3].c_str());
            if (words.size() > 4) t.loop_length_words = std::atol(words[4].c_str());
            config.samples[words[1]] = t;
        } else if (first == "envelope") {
            // After the sample it shapes: attack, hold, decay, sustain, release.
            if (words.size() != 7 || config.samples.count(words[1]) == 0 || std::atoi(words[5].c_str()) > 64)
                config.faults.push_back(where + " bad envelope line");
            config.envelopes.insert(words[1]);
        } else if (kKeywords.count(first)) {
            config.keywords[first] = words.size() > 1 ? words[1] : "";
        } else {
            config.faults.push_back(where + " unknown line: " + line);
        }
    }
    return config;
}

// A sample file's first channel as -1..1 and its rate, read as the converter reads them.
struct SampleSound {
    uint32_t rate = 8287;
    std::vector<double> frames;
    bool ok = false;
};

SampleSound read_sample(const fs::path& path) {
    const std::vector<uint8_t> bytes = read_file(path.string());
    SampleSound s;
    const auto starts_with = [&](const char* text, std::size_t at) {
        const std::size_t n = std::strlen(text);
        return bytes.size() >= at + n && std::equal(text, text + n, bytes.begin() + static_cast<long>(at));
    };
    if (starts_with("Creative Voice File\x1A", 0)) {
        if (bytes.size() < 22) return s;
        const std::size_t block = kervo::get_le16(&bytes[20]);
        if (bytes.size() < block + 6 || bytes[block] != 1) return s;
        const uint32_t length = kervo::get_le24(&bytes[block + 1]);
        s.rate = 1000000u / (256u - bytes[block + 4]);
        if (length < 2 || bytes.size() < block + 4 + length) return s;
        for (std::size_t i = block + 6; i < block + 4 + length; ++i) s.frames.push_back((bytes[i] - 128) / 128.0);
        s.ok = true;
        return s;
    }
    if (starts_with("RIFF", 0) && starts_with("WAVE", 8)) {
        uint16_t channels = 0, align = 0, bits = 0;
        for (std::size_t at = 12; at + 8 <= bytes.size();) {
            const uint32_t size = kervo::get_le32(&bytes[at + 4]);
            if (at + 8 + size > bytes.size()) return s;
            if (starts_with("fmt ", at) && size >= 16) {
                channels = kervo::get_le16(&bytes[at + 10]);
                s.rate = kervo::get_le32(&bytes[at + 12]);
                align = kervo::get_le16(&bytes[at + 20]);
                bits = kervo::get_le16(&bytes[at + 22]);
            } else if (starts_with("data", at)) {
                if (channels == 0 || align == 0) return s;
                const std::size_t width = align / channels;
                for (std::size_t f = at + 8; f + align <= at + 8 + size; f += align) {
                    const uint8_t top = bytes[f + width - 1];
                    s.frames.push_back(bits > 8 ? static_cast<int8_t>(top) / 128.0 : (top - 128) / 128.0);
                }
                s.ok = true;
                return s;
            }
            at += 8 + size + size % 2;
        }
        return s;
    }
    for (uint8_t b : bytes) s.frames.push_back(static_cast<int8_t>(b) / 128.0);
    s.ok = !bytes.empty();
    return s;
}

TEST(BundledContent, EverySampleLineFitsAModuleSlotAndLoopsInsideItsData) {
    for (const char* file : {"kervo.cfg", "kervo-mtm.cfg", "kervo-xm.cfg"}) {
        SCOPED_TRACE(file);
        const KitConfig config = read_kit_config(kKitDir / file);
        EXPECT_EQ(config.faults, std::vector<std::string>{});
        // Every sample says how its notes die away.
        EXPECT_EQ(config.envelopes.size(), config.samples.size());
        // The kit is used from its own directory: no sample path.
        EXPECT_EQ(config.keywords.count("spath"), 0u);
        ASSERT_GT(config.samples.size(), 50u);
        for (const auto& [name, tuning] : config.samples) {
            SCOPED_TRACE(name);
            const SampleSound sound = read_sample(kKitDir / name);
            ASSERT_TRUE(sound.ok);
            // Under the module's 65535-word limit, and the loop inside the even
            // length that goes into the module.
            EXPECT_LE(sound.frames.size(), 131070u);
            const long start = tuning.loop_start_words * 2, length = tuning.loop_length_words * 2;
            EXPECT_LE(static_cast<std::size_t>(start + length), sound.frames.size() & ~std::size_t{1});
            // A sample that plays once ends in silence, not with a click.
            if (length == 0 && sound.frames.size() >= 16) {
                double tail = 0;
                for (std::size_t i = sound.frames.size() - 16; i < sound.frames.size(); ++i)
                    tail = std::max(tail, std::fabs(sound.frames[i]));
                EXPECT_LT(tail, 0.02);
            }
        }
    }
}

// A drum line's note belongs to its sample, not to its key: a later line for
// the same sample moves every earlier key's drum to its own note.
TEST(BundledContent, DrumLinesOfOneSampleAgreeOnItsNote) {
    for (const char* file : {"kervo.cfg", "kervo-mtm.cfg", "kervo-xm.cfg"}) {
        SCOPED_TRACE(file);
        const KitConfig config = read_kit_config(kKitDir / file);
        std::map<std::string, std::pair<int, std::string>> first;  // sample: its first key and note
        for (const auto& [key, name] : config.drums) {
            const std::string& note = config.drum_notes.at(key);
            const auto [at, fresh] = first.emplace(name, std::pair{key, note});
            if (!fresh) {
                EXPECT_EQ(note, at->second.second)
                    << name << ": d" << key << " against d" << at->second.first;
            }
        }
    }
}

// The converter's own reader, run from the kit's directory as the demo runs it:
// every program and drum key ends at a tuned instrument whose file was found.
TEST(BundledContent, ConverterLoadsTheKitAndTunesEveryProgramAndDrumKey) {
    struct Case {
        const char* file;
        int16_t modfmt;
        int16_t maxchan;
    };
    const Case cases[] = {{"kervo.cfg", 1, 8}, {"kervo-mtm.cfg", 2, 12}, {"kervo-xm.cfg", 3, 16}};
    const auto previous = fs::current_path();
    fs::current_path(kKitDir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        kervo::testing::CapturedConsole captured;
        kervo::RunSettings settings;
        kervo::Configuration config;
        try {
            kervo::read_config(c.file, settings, config, captured.console);
        } catch (const kervo::Fatal& fatal) {
            ADD_FAILURE() << fatal.line;
            continue;
        }
        EXPECT_EQ(captured.err.str(), "");
        EXPECT_EQ(settings.modfmt, c.modfmt);
        EXPECT_EQ(settings.maxchan, c.maxchan);
        // Our own kit plays songs as closely as the converter can.
        EXPECT_EQ(settings.expression, 1);
        EXPECT_EQ(settings.sustain, 1);
        EXPECT_EQ(settings.delay, 1);
        EXPECT_EQ(settings.smartchan, 1);
        EXPECT_EQ(settings.pan, 1);
        EXPECT_EQ(settings.bend, 1);
        EXPECT_EQ(settings.reuse, 1);
        EXPECT_EQ(settings.loop, 1);
        EXPECT_EQ(settings.vibrato, 1);
        const auto check = [](const kervo::Instrument* instrument) {
            ASSERT_NE(instrument, nullptr);
            SCOPED_TRACE(instrument->name);
            EXPECT_NE(instrument->base_note, -1);
            // Only raw files have no rate of their own; any other 8287 means the
            // file was not found.
            const bool raw = instrument->name.size() > 4 &&
                             instrument->name.compare(instrument->name.size() - 4, 4, ".raw") == 0;
            if (!raw) {
                EXPECT_NE(instrument->rate, 8287u);
            }
        };
        for (int program = 0; program <= kervo::ProgramMap::kDefault; ++program) {
            SCOPED_TRACE(program);
            const kervo::ProgramList* list = config.programs.list(program);
            ASSERT_TRUE(list != nullptr && !list->empty());
            for (const kervo::Instrument* instrument : *list) check(instrument);
        }
        for (int key = 27; key <= 87; ++key) {
            SCOPED_TRACE(key);
            const kervo::Instrument* drum = config.drums.keys[static_cast<std::size_t>(key)];
            check(drum);
            if (drum == nullptr) continue;
            // A drum plays at one module pitch: inside the three-octave range.
            const int pitch = drum->drum_pitch - drum->base_note + 60;
            EXPECT_GE(pitch, 48);
            EXPECT_LT(pitch, 84);
        }
    }
    fs::current_path(previous);
}

TEST(BundledContent, MelodicSamplesSoundTheNoteOfTheirSampleLine) {
    const KitConfig config = read_kit_config(kKitDir / "kervo.cfg");
    // Timpani (a drum sample), percussive programs and sound effects need no pitch.
    std::set<std::string> melodic;
    for (int program = 0; program < 112; ++program)
        if (program != 47) melodic.insert(config.programs.at(program).begin(), config.programs.at(program).end());
    ASSERT_GT(melodic.size(), 30u);

    for (const auto& name : melodic) {
        SCOPED_TRACE(name);
        const auto& tuning = config.samples.at(name);
        const SampleSound sound = read_sample(kKitDir / name);
        ASSERT_TRUE(sound.ok);
        const double frequency = 440.0 * std::pow(2.0, (note_number(tuning.note) - 69) / 12.0);
        const double period = sound.rate / frequency;
        const bool looped = tuning.loop_length_words > 0;
        const std::size_t first = looped ? static_cast<std::size_t>(tuning.loop_start_words * 2) : sound.rate / 10;
        const std::size_t count =
            looped ? static_cast<std::size_t>(tuning.loop_length_words * 2) : std::min<std::size_t>(4096, sound.rate / 4);
        ASSERT_LT(first + count + (looped ? 0 : 400), sound.frames.size() + 1);
        // Compare over an odd number of periods near 200 frames: a sample an octave
        // too low is then half a period out, and one an octave too high is caught
        // by the half-period lag below.
        const long periods = std::max(1L, 2 * std::lround((200.0 / period - 1.0) / 2.0) + 1);
        const double lag = period * static_cast<double>(periods);
        // Search within 4%, and never as far as the neighbouring multiple of the period.
        const double window = std::min(0.04, 0.4 / static_cast<double>(periods));
        const auto [best_lag, best] = kervo::testing::best_lag(sound.frames, first, count, lag, window, 0.02, looped);
        const double cents = 1200.0 * std::log2(lag / best_lag);
        EXPECT_GT(best, 0.8);
        EXPECT_LT(std::fabs(cents), 10.0) << "measured " << frequency * lag / best_lag << " Hz";
        EXPECT_LT(kervo::testing::correlation(sound.frames, first, count, lag - period / 2, looped), 0.8);
    }
}

}  // namespace
