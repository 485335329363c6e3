// The whole conversion of a MIDI file of any content, with a fixed small kit:
// configuration, MIDI reader, analysis and module writer, into memory. The first
// byte picks the configuration's format, channels and pitch handling, the second
// `title`, the keywords that read the performance log and whether the module is
// an XM, the third `clock`, `reuse`, `loop`, an envelope and `vibrato`; the
// rest is the MIDI file. Each input is converted once, so that the fuzzer
// spends its time on new inputs rather than on other keywords for the same one:
// every keyword and format is still reached, by the inputs whose second byte
// asks for it. The module that comes out is read back and its sizes checked.
// A song that runs past what the module holds is converted a second time with
// every row stored, which (without `expression`) must give the same bytes and
// statistics as the bounded conversion.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "arrange/sample_slots.h"
#include "config/config_reader.h"
#include "config/configuration.h"
#include "base/console.h"
#include "base/settings.h"
#include "fuzz_support.h"
#include "midi/midi_file.h"
#include "base/byte_io.h"
#include "module/module_writer.h"
#include "base/output_file.h"
#include "timeline/timeline.h"

using namespace kervo;

namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Three samples, one of each kind, written once per process.
void write_kit() {
    const std::string voc_head = std::string("Creative Voice File\x1a", 20) + std::string("\x1a\x00\x0a\x01\x29\x11", 6);
    std::vector<uint8_t> voc = bytes_of(voc_head);
    voc.insert(voc.end(), {1, 34, 0, 0, 131, 0});  // sound block: 34 bytes, 8000 Hz
    for (int i = 0; i < 32; ++i) voc.push_back(static_cast<uint8_t>(128 + i));
    voc.push_back(0);
    fuzz::write_scratch_file("kick.voc", voc.data(), voc.size());

    std::vector<uint8_t> wave = bytes_of(std::string("RIFF\x44\x00\x00\x00WAVEfmt \x10\x00\x00\x00", 20));
    put_le16(wave, 1);
    put_le16(wave, 1);
    put_le32(wave, 22050);
    put_le32(wave, 22050);
    put_le16(wave, 1);
    put_le16(wave, 8);
    wave.insert(wave.end(), {'d', 'a', 't', 'a', 32, 0, 0, 0});
    for (int i = 0; i < 32; ++i) wave.push_back(static_cast<uint8_t>(i * 8));
    fuzz::write_scratch_file("piano.wav", wave.data(), wave.size());

    std::vector<uint8_t> raw(21, 0x40);  // odd: the copy leaves the last byte out
    fuzz::write_scratch_file("bass.raw", raw.data(), raw.size());
}

std::string config_text(uint8_t byte) {
    constexpr std::array<int, 4> kChannels{4, 1, 8, 32};
    constexpr std::array<const char*, 4> kFractLines{"", "fract 8t\n", "fract 1\n", "fract 32\n"};
    std::string text = "spath " + fuzz::scratch_directory() + "/\n";
    text += "def piano.wav\n0 piano.wav bass.raw\n32 bass.raw\n33 \"\n";
    text += "d35 kick.voc C1\nd36 kick.voc\nd38 piano.wav D#2\n";
    text += "sample piano.wav C2 4 8\nsample bass.raw C1\nsample kick.voc C2\n";
    text += "maxchan " + std::to_string(kChannels[byte & 3]) + "\n";
    text += (byte & 4) != 0 ? "modfmt 2\n" : "modfmt 1\n";
    if ((byte & 8) != 0) text += "extend\n";
    text += "rgmode " + std::to_string((byte >> 4) & 3) + "\n";
    text += kFractLines[byte >> 6];
    return text;
}

// An XM's patterns must unpack into exactly 64 rows of its channels, and its
// instruments, sample headers and sample data must end where the file ends.
void check_xm(const std::vector<uint8_t>& m, std::size_t channels) {
    fuzz::check(m.size() >= 336, "XM shorter than its header");
    fuzz::check(std::string(m.begin(), m.begin() + 17) == "Extended Module: " && get_le16(&m[58]) == 0x0104,
                "XM without its tag");
    fuzz::check(get_le32(&m[60]) == 276 && get_le16(&m[68]) == channels, "XM header size or channels wrong");
    const std::size_t patterns = get_le16(&m[70]);
    const std::size_t instruments = get_le16(&m[72]);
    // With `reuse` an order names a pattern again, and with `reuse` and `loop`
    // patterns hold whole bars or end with the song: any of 1 to 256 rows.
    const std::size_t orders = get_le16(&m[64]);
    fuzz::check(orders >= 1 && orders <= 256 && get_le16(&m[66]) < orders, "XM song length or restart wrong");
    fuzz::check(patterns >= 1 && patterns <= orders, "XM pattern count wrong");
    for (std::size_t o = 0; o < orders; ++o) fuzz::check(m[80 + o] < patterns, "XM order names no pattern");
    fuzz::check(instruments <= 128, "XM instrument count out of range");
    std::size_t at = 336;
    for (std::size_t p = 0; p < patterns; ++p) {
        fuzz::check(at + 9 <= m.size() && get_le32(&m[at]) == 9, "XM pattern header");
        const std::size_t rows = get_le16(&m[at + 5]);
        fuzz::check(rows >= 1 && rows <= 256, "XM pattern rows out of range");
        const std::size_t end = at + 9 + get_le16(&m[at + 7]);
        fuzz::check(end <= m.size(), "XM pattern past the end");
        std::size_t cells = 0;
        for (std::size_t i = at + 9; i < end; ++cells) {
            const uint8_t flags = m[i];
            fuzz::check((flags & 0x80) != 0, "XM cell not packed");
            // Notes 1 to 96, and 97 the key-off that lets an envelope release.
            if ((flags & 0x01) != 0) fuzz::check(i + 1 < end && m[i + 1] >= 1 && m[i + 1] <= 97, "XM note out of range");
            i += 1 + static_cast<std::size_t>(std::popcount(static_cast<unsigned>(flags & 0x1F)));
            fuzz::check(i <= end, "XM cell past its pattern");
        }
        fuzz::check(cells == rows * channels, "XM pattern of the wrong size");
        at = end;
    }
    for (std::size_t n = 0; n < instruments; ++n) {
        fuzz::check(at + 263 <= m.size() && get_le32(&m[at]) == 263, "XM instrument header");
        const std::size_t samples = get_le16(&m[at + 27]);
        fuzz::check(samples >= 1 && samples <= 16, "XM sample count out of range");
        for (std::size_t k = 0; k < 96; ++k) fuzz::check(m[at + 33 + k] < samples, "XM keymap names no sample");
        std::size_t data = 0;
        for (std::size_t s = 0; s < samples; ++s) {
            const std::size_t header = at + 263 + 40 * s;
            fuzz::check(header + 40 <= m.size(), "XM sample header past the end");
            const uint32_t length = get_le32(&m[header]);
            fuzz::check(get_le32(&m[header + 4]) + get_le32(&m[header + 8]) <= length, "XM loop past the sample");
            fuzz::check((m[header + 14] & 0x10) == 0 || length % 2 == 0, "XM 16-bit sample of odd bytes");
            data += length;
        }
        at += 263 + 40 * samples + data;
    }
    fuzz::check(at == m.size(), "XM size does not add up");
}

// The module's own sizes must account for every byte of it.
void check_module(const std::vector<uint8_t>& m, const RunSettings& settings) {
    const std::size_t channels = static_cast<std::size_t>(settings.maxchan);
    if (settings.modfmt == 3) {
        check_xm(m, channels);
    } else if (settings.modfmt == 1) {
        fuzz::check(m.size() >= 1084, "MOD shorter than its header");
        for (std::size_t i = 1080; i < 1084; ++i) fuzz::check(m[i] != 0, "MOD signature not 4 characters");
        const std::size_t orders = m[950];
        fuzz::check(orders >= 1 && orders <= 128, "MOD song length out of range");
        // Players take the highest pattern any of the 128 entries names as
        // the last one stored.
        std::size_t patterns = 0;
        for (std::size_t o = 0; o < 128; ++o) patterns = std::max<std::size_t>(patterns, m[952 + o] + 1u);
        fuzz::check(patterns <= orders, "MOD stores more patterns than it plays");
        std::size_t samples = 0;
        for (std::size_t s = 0; s < 31; ++s) samples += 2u * get_be16(&m[42 + 30 * s]);
        fuzz::check(m.size() == 1084 + patterns * channels * 256 + samples, "MOD size does not add up");
    } else {
        fuzz::check(m.size() >= 194, "MTM shorter than its header");
        fuzz::check(m[0] == 'M' && m[1] == 'T' && m[2] == 'M' && m[3] == 0x10, "MTM without its tag");
        // With `reuse` a pattern is named again in the order list and a track
        // in the sequencing table, and empty tracks are track 0, not stored.
        const std::size_t tracks = get_le16(&m[24]);
        const std::size_t patterns = std::size_t{m[26]} + 1;
        const std::size_t orders = std::size_t{m[27]} + 1;
        const std::size_t used = m[30];
        fuzz::check(used <= 31 && m[33] == channels, "MTM sample or channel count wrong");
        fuzz::check(patterns <= orders && tracks <= patterns * channels, "MTM pattern or track count wrong");
        const std::size_t order_table = 66 + 37 * used;
        fuzz::check(m.size() >= order_table + 128, "MTM order table past the end");
        for (std::size_t o = 0; o < orders; ++o) fuzz::check(m[order_table + o] < patterns, "MTM order names no pattern");
        const std::size_t sequencing = order_table + 128 + tracks * 192;
        fuzz::check(m.size() >= sequencing + patterns * 64, "MTM sequencing table past the end");
        for (std::size_t t = 0; t < patterns * 32; ++t)
            fuzz::check(get_le16(&m[sequencing + 2 * t]) <= tracks, "MTM sequencing names no track");
        std::size_t samples = 0;
        for (std::size_t s = 0; s < used; ++s) samples += get_le32(&m[88 + 37 * s]);
        fuzz::check(m.size() == 194 + 37 * used + tracks * 192 + patterns * 64 + samples,
                    "MTM size does not add up");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    write_kit();
    return 0;
}

namespace {

struct Result {
    std::vector<uint8_t> module;
    std::string out;
    bool past_bound = false;  // the reader met rows past the module's bound and kept them only as its tail
    bool ticks_wrap = false;  // the song runs past 2^32 ticks, where the rows' 32-bit ticks start again
};

// One conversion of the scratch song with the configuration file, with -s;
// `bounded`: storing only the rows the module holds, as the program does.
Result convert(const std::string& config_path, const std::string& midi_path, bool bounded) {
    std::ostringstream out;
    std::ostringstream err;
    Console console{out, err, "kervo"};
    RunSettings settings;
    settings.quiet = 1;
    settings.stats = 1;
    Configuration config;
    read_config(config_path, settings, config, console);  // fixed and valid: must not throw
    Result result;
    Timeline timeline;
    if (bounded) timeline.row_capacity = module_row_capacity(settings);
    try {
        if (read_midi_file(midi_path, settings, console, timeline)) {
            result.ticks_wrap = timeline.end_tick > UINT32_MAX;
            SlotTable slots;
            analyze_timeline(timeline, config, settings, module_traits(settings), slots, console);
            MemoryOutput module;
            write_module(timeline, slots, settings, module, console);
            check_module(module.bytes, settings);
            result.module = std::move(module.bytes);
        }
    } catch (const Fatal& fatal) {
        fuzz::check(fatal.line.rfind("kervo: ", 0) == 0, "fatal line without the program name");
    }
    // Also when the song proved fatal: it may have got past the bound first.
    result.past_bound = timeline.tail != nullptr;
    result.out = out.str() + err.str();
    return result;
}

// The keywords the second byte turns on, one bit each; bit 7 makes the module
// an XM, whose keymap instruments, volume column and longer songs take other
// paths through the analysis, the generator and the writer. The third byte
// turns on the keywords that shape the module's time and layout: `clock`,
// whose BPM changes take the columns the others leave free, `reuse` and
// `loop`, an envelope line for the piano, whose release XM plays, and
// `vibrato`, whose modulation wheel claims every row of a note.
struct Keywords {
    std::string lines;
    bool expression = false;
    bool follows_controls = false;  // `pan` or `bend`
};

Keywords keywords_of(uint8_t byte, uint8_t layout) {
    constexpr std::array<const char*, 7> kLines{"title\n", "sustain\n", "delay\n", "smartchan\n",
                                                "pan\n",   "bend\n",    "expression\n"};
    Keywords keywords;
    for (std::size_t bit = 0; bit < kLines.size(); ++bit)
        if ((byte >> bit & 1) != 0) keywords.lines += kLines[bit];
    if ((byte & 0x80) != 0) keywords.lines += "modfmt 3\n";
    constexpr std::array<const char*, 5> kLayoutLines{"clock\n", "reuse\n", "loop\n",
                                                      "envelope piano.wav 5 0 400 32 300\n", "vibrato\n"};
    for (std::size_t bit = 0; bit < kLayoutLines.size(); ++bit)
        if ((layout >> bit & 1) != 0) keywords.lines += kLayoutLines[bit];
    keywords.follows_controls = (byte & 0x30) != 0 || (layout & 0x10) != 0;  // pan, bend or vibrato
    keywords.expression = (byte & 0x40) != 0;
    return keywords;
}

// The bound is read in one place only: the reader's row loop, which keeps the
// rows past it as the song's tail. A song that never gets there is converted
// by the same steps whole or bounded, so only the songs that reach the tail
// can tell the two apart, and only they are converted again whole.
// With `expression` no comparison is made: a song whose ticks wrap at 2^32
// may hear its swells otherwise past the module. With `pan` or `bend` the same
// holds for a wrapped song's pans and wheel: stored whole, what it sets after
// the wrap lands on the early rows its 32-bit ticks name again, where the
// bounded reader, as the program runs, never stores it. The statistics must
// still agree, but for the start errors (after delays, against the song's
// clock), which measure the module: a slide or pan that the wrapped wheel or
// pan wants there can take a delay's effect column.
void compare_with_whole(const Result& bounded, const Keywords& keywords, const std::string& config_path,
                        const std::string& midi_path) {
    if (!bounded.past_bound || keywords.expression) return;
    const Result whole = convert(config_path, midi_path, false);
    if (keywords.follows_controls && whole.ticks_wrap) {
        const auto without_start_error = [](const std::string& out) {
            std::string kept;
            std::istringstream lines(out);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(" Note start error", 0) != 0) kept += line + "\n";
            return kept;
        };
        fuzz::check(without_start_error(bounded.out) == without_start_error(whole.out),
                    "the module's bound changed the statistics");
        return;
    }
    fuzz::check(bounded.module == whole.module, "the module's bound changed the module");
    fuzz::check(bounded.out == whole.out, "the module's bound changed the statistics");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const int free_before = fuzz::lowest_free_descriptor();
    const std::string midi_path = fuzz::write_scratch_file("song.mid", data + 3, size - 3);
    const Keywords keywords = keywords_of(data[1], data[2]);
    const std::string text = config_text(data[0]) + keywords.lines;
    const std::string config_path =
        fuzz::write_scratch_file("kervo.cfg", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const Result bounded = convert(config_path, midi_path, true);
    compare_with_whole(bounded, keywords, config_path, midi_path);
    fuzz::check(fuzz::lowest_free_descriptor() == free_before, "a file was left open");
    return 0;
}
