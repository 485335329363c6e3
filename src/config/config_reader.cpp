#include "config/config_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "config/nearest_word.h"
#include "config/note_name.h"
#include "config/number_runs.h"
#include "config/tuning.h"
#include "base/numbers.h"
#include "base/platform.h"

namespace kervo {

namespace {

constexpr int kCtrlZ = 0x1A;

using Words = std::vector<std::string_view>;

// Words are separated by runs of blanks, tabs and line feeds. A zero byte ends
// the line's text: nothing after it could be part of a file name.
Words split_words(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    Words words;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\n", i);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t\n", start);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        i = end;
    }
    return words;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leading number of a word (atoi-like, 0 without digits) when it lies in
// low..high. A number that does not fit is an error rather than a wrap that
// would change its meaning.
std::optional<int32_t> number_in(std::string_view word, int32_t low, int32_t high) {
    bool overflow = false;
    const int32_t value = leading_number(word, &overflow);
    if (overflow || value < low || value > high) return std::nullopt;
    return value;
}

constexpr int32_t kMin16 = std::numeric_limits<int16_t>::min();
constexpr int32_t kMax16 = std::numeric_limits<int16_t>::max();

// What is wrong with a refused line, as the line after "Error in config file"
// says it; nothing for a line that is fine.
using Problem = std::optional<std::string>;

// The bytes of the character at text[at] when it is one a terminal shows as
// it is: a printable ASCII character, or a UTF-8 sequence of two to four bytes
// that is no C1 control; 0 for anything else.
std::size_t printable_bytes(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    std::size_t length = 0;  // from the lead byte; C0, C1 and F5 to FF lead no well-formed sequence
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    }
    if (length == 0 || text.size() - at < length) return 0;
    for (std::size_t i = at + 1; i < at + length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    if (lead == 0xC2 && byte(at + 1) < 0xA0) return 0;  // U+0080..U+009F
    return length;
}

// A word as a message quotes it. Other bytes than printable characters show
// as \xNN, so that a binary file read as a configuration sends no terminal
// codes, and a word is cut after about kQuotedBytes, so that the line stays
// readable whatever the word's length.
std::string in_quotes(std::string_view word) {
    constexpr std::size_t kQuotedBytes = 100;
    std::string text = "'";
    std::size_t at = 0;
    while (at < word.size() && at < kQuotedBytes) {
        const std::size_t length = printable_bytes(word, at);
        if (length == 0) {
            static constexpr char kHex[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(word[at]);
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
            ++at;
        } else {
            text.append(word.substr(at, length));
            at += length;
        }
    }
    if (at < word.size()) text += "...";
    return text + "'";
}

// Whether leading_number finds digits in the word (after a sign), rather than
// reading it as 0 for want of any.
bool starts_with_number(std::string_view word) {
    const std::string_view digits = word.substr(!word.empty() && (word[0] == '+' || word[0] == '-') ? 1 : 0);
    return !digits.empty() && is_digit(digits[0]);
}

// Why `word`, the value of `what`, is no number from low to high.
std::string number_problem(std::string_view what, std::string_view word, int32_t low, int32_t high) {
    const std::string text = std::string(what) + ' ' + in_quotes(word);
    if (!starts_with_number(word)) return text + " is not a number";
    return text + " is out of range " + std::to_string(low) + " to " + std::to_string(high);
}

// The lines added after the atoi-read ones take a number only as a whole
// word of digits, so that a slip such as "20ms" or "-5" is an error rather
// than a value the line did not say.
std::optional<uint32_t> whole_number(std::string_view word, uint32_t high) {
    if (word.empty() || word.size() > 9) return std::nullopt;
    uint32_t value = 0;
    for (char c : word) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > high) return std::nullopt;
    return value;
}

// A number of digits with at most two after a decimal point ("5", "5.5",
// "0.25"), in hundredths.
std::optional<uint32_t> hundredths(std::string_view word, uint32_t high) {
    const std::size_t point = word.find('.');
    const std::string_view whole = word.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view{} : word.substr(point + 1);
    if (point != std::string_view::npos && (fraction.empty() || fraction.size() > 2)) return std::nullopt;
    const auto units = whole_number(whole, high / 100);
    if (!units) return std::nullopt;
    uint32_t cents = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (!is_digit(c)) return std::nullopt;
        cents = cents * 10 + static_cast<uint32_t>(c - '0');
    }
    const uint32_t value = *units * 100 + cents;
    if (value > high) return std::nullopt;
    return value;
}

class ConfigReader {
public:
    ConfigReader(RunSettings& settings, Configuration& config) : settings_(settings), config_(config) {}

    // Carries out line number `number`; what is wrong with it when it is an
    // error. Every check of a line comes before its first effect.
    Problem carry_out(std::string_view line, uint64_t number) {
        line_number_ = number;
        if (!line.empty() && line[0] == '#') return std::nullopt;  // only the first column makes a comment
        const Words words = split_words(line);
        if (words.empty()) return std::nullopt;
        const std::string_view first = words[0];
        if (is_digit(first[0]) || first == "def") return program_line(words);
        if (first.size() > 1 && first[0] == 'd' && is_digit(first[1])) return drum_line(words);
        return keyword_line(line, words);
    }

private:
    Instrument& instrument(std::string_view name) {
        return config_.registry.find_or_add_instrument(std::string(name), settings_.spath);
    }

    Problem program_line(const Words& words) {
        int program = ProgramMap::kDefault;
        if (words[0] != "def") {
            const auto number = number_in(words[0], 0, ProgramMap::kDefault);
            if (!number) return number_problem("program", words[0], 0, ProgramMap::kDefault);
            program = *number;
        }
        auto& entry = config_.programs.entries[static_cast<std::size_t>(program)];
        if (words.size() > 1 && words[1] == "\"") {
            // A ditto line makes this program use the very list of the last
            // program line: names added later through either program reach both,
            // so the two always play the same instruments.
            if (entry) {
                return "program " + in_quotes(words[0]) +
                       " already has a list; a ditto line must be the program's first line";
            }
            entry = config_.programs.entries[static_cast<std::size_t>(previous_program_)];
            return std::nullopt;
        }
        previous_program_ = program;
        for (std::size_t i = 1; i < words.size(); ++i) {
            Instrument& named = instrument(words[i]);
            if (!entry) entry = std::make_shared<ProgramList>();
            entry->push_back(&named);
        }
        return std::nullopt;
    }

    Problem drum_line(const Words& words) {
        const auto key = number_in(words[0].substr(1), 0, 127);
        if (!key) return "drum key " + in_quotes(words[0]) + " is out of range d0 to d127";
        if (words.size() < 2) return "drum key " + in_quotes(words[0]) + " needs a sample name";
        Instrument& named = instrument(words[1]);
        config_.drums.keys[static_cast<std::size_t>(*key)] = &named;
        if (words.size() > 2) {
            const int16_t note = parse_note_name(words[2]);
            if (note != -1) named.drum_pitch = note;  // an invalid note is ignored
        }
        return std::nullopt;
    }

    // A keyword line's handler gets the whole line (the title keeps its
    // blanks) and its words, the keyword first.
    using Handler = Problem (ConfigReader::*)(std::string_view line, const Words& words);
    struct Keyword {
        std::string_view name;
        Handler carry_out;
    };

    Problem keyword_line(std::string_view line, const Words& words) {
        // A new keyword is one entry here and its handler below; the table
        // also gives the names that a misspelt keyword is matched against.
        static constexpr Keyword kKeywords[] = {
            {"spath", &ConfigReader::spath_line},
            {"sample", &ConfigReader::sample_line},
            {"envelope", &ConfigReader::envelope_line},
            {"autovibrato", &ConfigReader::autovibrato_line},
            {"modfmt", &ConfigReader::modfmt_line},
            {"maxchan", &ConfigReader::maxchan_line},
            {"drumch", &ConfigReader::drumch_line},
            {"rgmode", &ConfigReader::rgmode_line},
            {"fract", &ConfigReader::fract_line},
            {"extend", &ConfigReader::flag_line<&RunSettings::extend>},
            {"nocopy", &ConfigReader::flag_line<&RunSettings::nocopy>},
            {"expression", &ConfigReader::flag_line<&RunSettings::expression>},
            {"sustain", &ConfigReader::flag_line<&RunSettings::sustain>},
            {"delay", &ConfigReader::flag_line<&RunSettings::delay>},
            {"smartchan", &ConfigReader::flag_line<&RunSettings::smartchan>},
            {"pan", &ConfigReader::flag_line<&RunSettings::pan>},
            {"bend", &ConfigReader::flag_line<&RunSettings::bend>},
            {"reuse", &ConfigReader::flag_line<&RunSettings::reuse>},
            {"loop", &ConfigReader::flag_line<&RunSettings::loop>},
            {"vibrato", &ConfigReader::flag_line<&RunSettings::vibrato>},
            {"title", &ConfigReader::title_line},
            {"clock", &ConfigReader::flag_line<&RunSettings::clock>},
        };
        const std::string_view keyword = words[0];
        for (const Keyword& known : kKeywords) {
            if (keyword == known.name) return (this->*known.carry_out)(line, words);
        }
        std::string problem = "unknown keyword " + in_quotes(keyword);
        if (keyword[0] == '#') return problem + "; a comment must start in the first column";
        std::vector<std::string_view> names = {"def"};
        for (const Keyword& known : kKeywords) names.push_back(known.name);
        if (const auto nearest = nearest_word(keyword, names)) problem += "; did you mean " + in_quotes(*nearest) + "?";
        return problem;
    }

    // The number after a keyword when it lies in low..high; `needs` says what
    // the keyword takes, for a line without it.
    static Problem number_word(const Words& words, int32_t low, int32_t high, std::string_view needs,
                               int32_t& value) {
        if (words.size() < 2) return in_quotes(words[0]) + " needs " + std::string(needs);
        const auto number = number_in(words[1], low, high);
        if (!number) return number_problem(words[0], words[1], low, high);
        value = *number;
        return std::nullopt;
    }

    Problem spath_line(std::string_view, const Words& words) {
        // Any length: the sample path is an ordinary string here.
        if (words.size() < 2) return in_quotes(words[0]) + " needs a directory";
        settings_.spath = std::string(words[1]);
        return std::nullopt;
    }

    Problem modfmt_line(std::string_view, const Words& words) {
        int32_t value = 0;
        if (Problem problem = number_word(words, 1, 3, "a format", value)) {
            // A format's own name is the likeliest slip: point at its number.
            static constexpr std::string_view kFormats[] = {"MOD", "MTM", "XM"};
            for (int format = 1; format <= 3; ++format) {
                const std::string_view name = kFormats[format - 1];
                if (words.size() > 1 && edit_distance_within(words[1], name, 0) == 0) {  // any letter case
                    return *problem + "; use 'modfmt " + std::to_string(format) + "' for " + std::string(name);
                }
            }
            return *problem + "; 1 is MOD, 2 is MTM, 3 is XM";
        }
        settings_.modfmt = static_cast<int16_t>(value);
        return std::nullopt;
    }

    Problem maxchan_line(std::string_view, const Words& words) {
        int32_t value = 0;
        if (Problem problem = number_word(words, 1, 32, "a number from 1 to 32", value)) return problem;
        settings_.maxchan = static_cast<int16_t>(value);
        return std::nullopt;
    }

    Problem drumch_line(std::string_view, const Words& words) {
        int32_t value = 0;
        if (Problem problem = number_word(words, kMin16, kMax16, "a MIDI channel", value)) return problem;
        // The 1-based channel, stored as the low byte of channel - 1.
        if (value != 0) settings_.drumch = static_cast<uint8_t>(value - 1);
        return std::nullopt;
    }

    Problem rgmode_line(std::string_view, const Words& words) {
        int32_t value = 0;
        if (Problem problem = number_word(words, kMin16, kMax16, "a mode: 0, 1 or 2", value)) return problem;
        if (value >= 0 && value <= 2) settings_.rgmode = static_cast<int16_t>(value);
        return std::nullopt;  // other modes are ignored
    }

    Problem fract_line(std::string_view, const Words& words) {
        int32_t number = 0;
        if (Problem problem = number_word(words, kMin16, kMax16, "a fraction such as 16 or 8t", number)) {
            return problem;
        }
        if (fract_line_ != 0) {
            return "a second " + in_quotes(words[0]) + " line; the first is line " + std::to_string(fract_line_);
        }
        const std::string text(words[1]);
        const int16_t fraction = parse_fraction(text.c_str());
        if (fraction == 0) {
            const std::string what =
                starts_with_number(words[1]) ? " is no fraction; use one" : " is not a number; use a fraction";
            return "fract " + in_quotes(words[1]) + what + " such as 16 or 8t";
        }
        // The triplet mark adds one, which 32767 cannot take without wrapping.
        if (fraction < number) return "fract " + in_quotes(words[1]) + " is out of range: triplets go up to 32766t";
        settings_.fract = fraction;
        settings_.fract_from_config = true;
        fract_line_ = line_number_;
        return std::nullopt;
    }

    template <int16_t RunSettings::*kFlag>
    Problem flag_line(std::string_view, const Words&) {
        settings_.*kFlag = 1;
        return std::nullopt;
    }

    // The title is the rest of the line, blanks inside it kept, cut to what the
    // module's title field holds; with no text the MIDI file's own name is taken.
    Problem title_line(std::string_view line, const Words& words) {
        const std::string_view keyword = words[0];
        std::string_view text = line.substr(0, line.find('\0'));
        text.remove_prefix(static_cast<std::size_t>(keyword.data() + keyword.size() - line.data()));
        const std::size_t start = text.find_first_not_of(" \t\n");
        if (start == std::string_view::npos) {
            // Like every later line it replaces an earlier one: a song without
            // a name then gets the default title, not an earlier line's text.
            settings_.title = RunSettings{}.title;
            settings_.title_from_song = 1;
            return std::nullopt;
        }
        text = text.substr(start, text.find_last_not_of(" \t\n") + 1 - start);
        settings_.title = std::string(text.substr(0, kTitleBytes));
        settings_.title_from_song = 0;
        return std::nullopt;
    }

    // sample name note [loop_start [loop_length]], loops in words of two bytes.
    Problem sample_line(std::string_view, const Words& words) {
        if (words.size() < 2) return in_quotes(words[0]) + " needs a name and a note";
        if (words.size() < 3) return "sample " + in_quotes(words[1]) + " needs a note";
        const int16_t note = parse_note_name(words[2]);
        if (note == -1) {
            return "note " + in_quotes(words[2]) + " is not a note name: a letter A to G, '#' for a sharp, "
                   "then the octave (C2, F#3)";
        }
        constexpr int32_t kMaxWords = std::numeric_limits<uint16_t>::max();
        std::optional<int32_t> loop_start = 0;
        std::optional<int32_t> loop_length = 0;
        if (words.size() > 3) loop_start = number_in(words[3], 0, kMaxWords);
        if (!loop_start) return number_problem("loop start", words[3], 0, kMaxWords);
        if (words.size() > 4) loop_length = number_in(words[4], 0, kMaxWords);
        if (!loop_length) return number_problem("loop length", words[4], 0, kMaxWords);
        Instrument& named = instrument(words[1]);
        tune_instrument(named, note);
        named.loop_start = static_cast<uint16_t>(*loop_start);
        named.loop_length = static_cast<uint16_t>(*loop_length);
        return std::nullopt;
    }

    // A value of the envelope and autovibrato lines: a whole word of digits
    // up to `high`, in `unit`.
    static Problem whole_value(std::string_view what, std::string_view word, uint32_t high, std::string_view unit,
                               uint32_t& value) {
        const auto number = whole_number(word, high);
        if (!number) {
            return std::string(what) + ' ' + in_quotes(word) + " is not a whole number from 0 to " +
                   std::to_string(high) + std::string(unit);
        }
        value = *number;
        return std::nullopt;
    }

    // envelope name attack hold decay sustain release: milliseconds, the
    // sustain a volume 0..64.
    Problem envelope_line(std::string_view, const Words& words) {
        if (words.size() != 7) {
            return in_quotes(words[0]) + " needs a name and five numbers: attack, hold and decay in ms, the "
                   "sustain volume 0 to 64, release in ms";
        }
        uint32_t attack = 0, hold = 0, decay = 0, sustain = 0, release = 0;
        if (Problem p = whole_value("attack", words[2], kLongestLineMs, " ms", attack)) return p;
        if (Problem p = whole_value("hold", words[3], kLongestLineMs, " ms", hold)) return p;
        if (Problem p = whole_value("decay", words[4], kLongestLineMs, " ms", decay)) return p;
        if (Problem p = whole_value("sustain", words[5], kFullLineVolume, "", sustain)) return p;
        if (Problem p = whole_value("release", words[6], kLongestLineMs, " ms", release)) return p;
        VolumeEnvelope envelope;
        envelope.attack_ms = attack;
        envelope.hold_ms = hold;
        envelope.decay_ms = decay;
        envelope.sustain = static_cast<uint8_t>(sustain);
        envelope.release_ms = release;
        instrument(words[1]).envelope = envelope;
        return std::nullopt;
    }

    // autovibrato name depth rate delay: cents each way, hertz, milliseconds.
    Problem autovibrato_line(std::string_view, const Words& words) {
        if (words.size() != 5) {
            return in_quotes(words[0]) + " needs a name and three numbers: depth in cents, rate in Hz, delay in ms";
        }
        uint32_t depth = 0, delay = 0;
        if (Problem p = whole_value("depth", words[2], kDeepestLineCents, " cents", depth)) return p;
        const auto rate = hundredths(words[3], kFastestLineCentihertz);
        if (!rate) return "rate " + in_quotes(words[3]) + " is not a number from 0 to 50 Hz with at most two decimals";
        if (Problem p = whole_value("delay", words[4], kLongestLineMs, " ms", delay)) return p;
        instrument(words[1]).vibrato = AutoVibrato{depth, *rate, delay};
        return std::nullopt;
    }

    RunSettings& settings_;
    Configuration& config_;
    int previous_program_ = 0;
    uint64_t line_number_ = 0;
    uint64_t fract_line_ = 0;  // the line of the accepted "fract" line; 0 before it
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Program and drum lines drop a name that no sample line tunes, which would
// otherwise pass in silence: one warning for each such name that a program or
// drum key still uses, with those that lose it and the tuned name it most
// likely meant. In name order, so that the lines come out the same every run.
void warn_of_untuned_names(const Configuration& config, const Console& console) {
    const auto& instruments = config.registry.instruments();
    const auto untuned = [](const auto& entry) { return entry.second.base_note == -1; };
    if (std::none_of(instruments.begin(), instruments.end(), untuned)) return;
    std::vector<std::string_view> tuned;
    for (const auto& [name, instrument] : config.registry.instruments()) {
        if (instrument.base_note != -1) tuned.push_back(name);
    }
    // Without any sample line the end check says it in one line.
    if (tuned.empty()) return;
    struct Users {
        std::vector<int> programs;  // ascending, 128 for def
        std::vector<int> keys;
    };
    std::map<const Instrument*, Users> users;
    for (int program = 0; program <= ProgramMap::kDefault; ++program) {
        const ProgramList* list = config.programs.list(program);
        if (list == nullptr) continue;
        for (const Instrument* instrument : *list) {
            if (instrument->base_note != -1) continue;
            std::vector<int>& programs = users[instrument].programs;
            if (programs.empty() || programs.back() != program) programs.push_back(program);
        }
    }
    for (int key = 0; key < static_cast<int>(config.drums.keys.size()); ++key) {
        const Instrument* instrument = config.drums.keys[static_cast<std::size_t>(key)];
        if (instrument != nullptr && instrument->base_note == -1) users[instrument].keys.push_back(key);
    }
    // A kit of thousands of names against thousands of others would take
    // minutes to match in full; real kits of a few hundred names stay far
    // below this, and every run of one file still prints the same lines.
    std::size_t comparisons_left = 4'000'000;
    for (const auto& [name, instrument] : config.registry.instruments()) {
        const auto found = users.find(&instrument);
        if (found == users.end()) continue;
        std::vector<int> programs = found->second.programs;
        const std::vector<int>& keys = found->second.keys;
        std::string losers;
        const bool in_def = !programs.empty() && programs.back() == ProgramMap::kDefault;
        if (in_def) programs.pop_back();
        if (!programs.empty()) losers = (programs.size() > 1 ? "programs " : "program ") + number_runs(programs, "");
        if (in_def) losers += losers.empty() ? "def" : ", def";
        if (!keys.empty()) {
            if (!losers.empty()) losers += " and ";
            losers += (keys.size() > 1 ? "drum keys " : "drum key ") + number_runs(keys, "d");
        }
        std::string text = "Warning -- No sample line for " + in_quotes(name) + ": left out of " + losers;
        if (tuned.size() <= comparisons_left) {
            comparisons_left -= tuned.size();
            if (const auto nearest = nearest_word(name, tuned)) text += "; did you mean " + in_quotes(*nearest) + "?";
        }
        console.emit_message(text);
    }
}

}  // namespace

bool read_line(std::FILE* file, std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        const int c = std::getc(file);
        if (c == EOF) return any;
        if (c == kCtrlZ) {
            // Put it back so that every later call stops here too.
            std::ungetc(c, file);
            return any;
        }
        any = true;
        if (c == '\n') return true;
        if (c != '\r') line.push_back(static_cast<char>(c));
    }
}

void read_config(const std::string& path, RunSettings& settings, Configuration& config,
                 const Console& console) {
    std::unique_ptr<std::FILE, FileCloser> file(platform::open_text(path));
    if (!file) throw console.fatal("Cannot find config file: " + path);

    ConfigReader reader(settings, config);
    std::string line;
    uint64_t line_number = 0;  // counts every line, comments and blank ones too
    while (read_line(file.get(), line)) {
        ++line_number;
        if (const Problem problem = reader.carry_out(line, line_number)) {
            // The first line is what scripts have always found; the second says why.
            const std::string where = "line " + std::to_string(line_number);
            Fatal error = console.fatal("Error in config file: " + where);
            error.line += '\n' + console.fatal(where + ": " + *problem).line;
            throw error;
        }
    }
    if (std::ferror(file.get())) throw console.system_error();

    const std::string no_default = "No default instrument defined in config file";
    if (!config.programs.entries[ProgramMap::kDefault]) throw console.fatal(no_default);
    warn_of_untuned_names(config, console);
    drop_untuned_references(config.programs, config.drums);
    if (!config.registry.prune_registry()) throw console.fatal("No sample definitions found in config file");
    // A "def" list whose every name went untuned is no default either.
    if (!config.programs.entries[ProgramMap::kDefault]) throw console.fatal(no_default);
}

}  // namespace kervo
