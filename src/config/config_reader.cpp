#include "config/config_reader.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "config/note_name.h"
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

std::optional<int32_t> number16(std::string_view word) {
    return number_in(word, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
}

class ConfigReader {
public:
    ConfigReader(RunSettings& settings, Configuration& config) : settings_(settings), config_(config) {}

    // Carries out one line; false when the line is an error. Every check of a
    // line comes before its first effect.
    bool carry_out(std::string_view line) {
        if (!line.empty() && line[0] == '#') return true;  // only the first column makes a comment
        const Words words = split_words(line);
        if (words.empty()) return true;
        const std::string_view first = words[0];
        if (is_digit(first[0]) || first == "def") return program_line(words);
        if (first.size() > 1 && first[0] == 'd' && is_digit(first[1])) return drum_line(words);
        return keyword_line(line, words);
    }

private:
    Instrument& instrument(std::string_view name) {
        return config_.registry.find_or_add_instrument(std::string(name), settings_.spath);
    }

    bool program_line(const Words& words) {
        int program = ProgramMap::kDefault;
        if (words[0] != "def") {
            const auto number = number_in(words[0], 0, ProgramMap::kDefault);
            if (!number) return false;
            program = *number;
        }
        auto& entry = config_.programs.entries[static_cast<std::size_t>(program)];
        if (words.size() > 1 && words[1] == "\"") {
            // A ditto line makes this program use the very list of the last
            // program line: names added later through either program reach both,
            // so the two always play the same instruments.
            if (entry) return false;
            entry = config_.programs.entries[static_cast<std::size_t>(previous_program_)];
            return true;
        }
        previous_program_ = program;
        for (std::size_t i = 1; i < words.size(); ++i) {
            Instrument& named = instrument(words[i]);
            if (!entry) entry = std::make_shared<ProgramList>();
            entry->push_back(&named);
        }
        return true;
    }

    bool drum_line(const Words& words) {
        const auto key = number_in(words[0].substr(1), 0, 127);
        if (!key || words.size() < 2) return false;
        Instrument& named = instrument(words[1]);
        config_.drums.keys[static_cast<std::size_t>(*key)] = &named;
        if (words.size() > 2) {
            const int16_t note = parse_note_name(words[2]);
            if (note != -1) named.drum_pitch = note;  // an invalid note is ignored
        }
        return true;
    }

    bool keyword_line(std::string_view line, const Words& words) {
        const std::string_view keyword = words[0];
        const bool has_value = words.size() > 1;
        if (keyword == "spath") {
            // Any length: the sample path is an ordinary string here.
            if (!has_value) return false;
            settings_.spath = std::string(words[1]);
            return true;
        }
        if (keyword == "sample") return sample_line(words);
        if (keyword == "modfmt") {
            const auto value = has_value ? number_in(words[1], 1, 3) : std::nullopt;
            if (!value) return false;
            settings_.modfmt = static_cast<int16_t>(*value);
            return true;
        }
        if (keyword == "maxchan") {
            const auto value = has_value ? number_in(words[1], 1, 32) : std::nullopt;
            if (!value) return false;
            settings_.maxchan = static_cast<int16_t>(*value);
            return true;
        }
        if (keyword == "drumch") {
            const auto value = has_value ? number16(words[1]) : std::nullopt;
            if (!value) return false;
            // The 1-based channel, stored as the low byte of channel - 1.
            if (*value != 0) settings_.drumch = static_cast<uint8_t>(*value - 1);
            return true;
        }
        if (keyword == "rgmode") {
            const auto value = has_value ? number16(words[1]) : std::nullopt;
            if (!value) return false;
            if (*value >= 0 && *value <= 2) settings_.rgmode = static_cast<int16_t>(*value);
            return true;  // other modes are ignored
        }
        if (keyword == "fract") {
            const auto number = has_value ? number16(words[1]) : std::nullopt;
            if (!number || fract_seen_) return false;
            const std::string text(words[1]);
            const int16_t fraction = parse_fraction(text.c_str());
            // The triplet mark adds one, which 32767 cannot take without wrapping.
            if (fraction == 0 || fraction < *number) return false;
            settings_.fract = fraction;
            settings_.fract_from_config = true;
            fract_seen_ = true;
            return true;
        }
        if (keyword == "extend") {
            settings_.extend = 1;
            return true;
        }
        if (keyword == "nocopy") {
            settings_.nocopy = 1;
            return true;
        }
        if (keyword == "expression") {
            settings_.expression = 1;
            return true;
        }
        if (keyword == "sustain") {
            settings_.sustain = 1;
            return true;
        }
        if (keyword == "delay") {
            settings_.delay = 1;
            return true;
        }
        if (keyword == "smartchan") {
            settings_.smartchan = 1;
            return true;
        }
        if (keyword == "pan") {
            settings_.pan = 1;
            return true;
        }
        if (keyword == "bend") {
            settings_.bend = 1;
            return true;
        }
        if (keyword == "reuse") {
            settings_.reuse = 1;
            return true;
        }
        if (keyword == "loop") {
            settings_.loop = 1;
            return true;
        }
        if (keyword == "title") {
            title_line(line, words[0]);
            return true;
        }
        return false;
    }

    // The title is the rest of the line, blanks inside it kept, cut to what the
    // module's title field holds; with no text the MIDI file's own name is taken.
    void title_line(std::string_view line, std::string_view keyword) {
        std::string_view text = line.substr(0, line.find('\0'));
        text.remove_prefix(static_cast<std::size_t>(keyword.data() + keyword.size() - line.data()));
        const std::size_t start = text.find_first_not_of(" \t\n");
        if (start == std::string_view::npos) {
            // Like every later line it replaces an earlier one: a song without
            // a name then gets the default title, not an earlier line's text.
            settings_.title = RunSettings{}.title;
            settings_.title_from_song = 1;
            return;
        }
        text = text.substr(start, text.find_last_not_of(" \t\n") + 1 - start);
        settings_.title = std::string(text.substr(0, kTitleBytes));
        settings_.title_from_song = 0;
    }

    // sample name note [loop_start [loop_length]], loops in words of two bytes.
    bool sample_line(const Words& words) {
        if (words.size() < 3) return false;
        const int16_t note = parse_note_name(words[2]);
        if (note == -1) return false;
        constexpr int32_t kMaxWords = std::numeric_limits<uint16_t>::max();
        std::optional<int32_t> loop_start = 0;
        std::optional<int32_t> loop_length = 0;
        if (words.size() > 3) loop_start = number_in(words[3], 0, kMaxWords);
        if (words.size() > 4) loop_length = number_in(words[4], 0, kMaxWords);
        if (!loop_start || !loop_length) return false;
        Instrument& named = instrument(words[1]);
        tune_instrument(named, note);
        named.loop_start = static_cast<uint16_t>(*loop_start);
        named.loop_length = static_cast<uint16_t>(*loop_length);
        return true;
    }

    RunSettings& settings_;
    Configuration& config_;
    int previous_program_ = 0;
    bool fract_seen_ = false;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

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
        if (!reader.carry_out(line)) {
            throw console.fatal("Error in config file: line " + std::to_string(line_number));
        }
    }
    if (std::ferror(file.get())) throw console.system_error();

    const std::string no_default = "No default instrument defined in config file";
    if (!config.programs.entries[ProgramMap::kDefault]) throw console.fatal(no_default);
    drop_untuned_references(config.programs, config.drums);
    if (!config.registry.prune_registry()) throw console.fatal("No sample definitions found in config file");
    // A "def" list whose every name went untuned is no default either.
    if (!config.programs.entries[ProgramMap::kDefault]) throw console.fatal(no_default);
}

}  // namespace kervo
