/*
 * Checks how the text of a config file turns into settings, instruments, program lists and drum
 * keys, and which errors and warnings a bad text gives. A test hands its text to load, which
 * writes it to a temporary file for load_file, and that runs read_config with a captured console.
 * The outcome comes back as one Loaded, whose error is looked at before the settings and maps,
 * because a refused file stops the reading part way. The last test goes one level lower and drives
 * read_line on its own, since that is where line ends and the end of the file are decided.
 */
#include "config/config_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::CapturedConsole;
using testing::TempDir;
using testing::WaveBuilder;

// Enough for both end checks to pass.
const std::string kUsable = "def a\nsample a C2\n";

// What one load leaves behind. The program lists and drum keys hold pointers to the instruments in
// the registry, so the pieces stay together in one Configuration and a test must keep the Loaded
// alive while it uses such a pointer.
struct Loaded {
    RunSettings settings;
    Configuration config;
    std::string error;     // the Fatal lines, empty when the file was accepted
    std::string warnings;  // what was printed on standard error

    // Gives the registry's own record, not a copy, so that a test can compare its address with the
    // pointer in a drum key or program list. Null means that the name has no record, as after
    // pruning.
    const Instrument* find(const std::string& name) const {
        const auto& all = config.registry.instruments();
        const auto it = all.find(name);
        return it == all.end() ? nullptr : &it->second;
    }
    // Copies out the names in list order. A program without a list gives the same empty vector as
    // one with an empty list, so a test that must tell them apart asks programs.list() for null
    // instead.
    std::vector<std::string> program(int number) const {
        std::vector<std::string> out;
        if (const ProgramList* list = config.programs.list(number)) {
            for (const Instrument* instrument : *list) out.push_back(instrument->name);
        }
        return out;
    }
};

// Takes the settings by value: each load starts from the caller's values and changes only its own.
// The result lives on the heap and is filled in place, so the configuration does not move once
// pointers into it have been handed out.
std::unique_ptr<Loaded> load_file(const std::string& path, RunSettings settings = {}) {
    auto loaded = std::make_unique<Loaded>();
    loaded->settings = settings;
    CapturedConsole captured;
    try {
        read_config(path, loaded->settings, loaded->config, captured.console);
    } catch (const Fatal& fatal) {
        // For a refused line this text is two lines joined by a line feed, without one at the end.
        // Warnings are printed text and do end in a line feed, so the expected strings of the two
        // differ in that.
        loaded->error = fatal.line;
    }
    // Stands after the try block, so it holds for refused files as well as accepted ones: reading
    // a config file prints nothing on standard output.
    EXPECT_EQ(captured.out.str(), "");
    loaded->warnings = captured.err.str();  // errors are thrown, only warnings printed here
    return loaded;
}

// The temporary directory belongs to this call and holds the config file alone. A test that needs
// sample files beside it, or the path of the file in its message, keeps a TempDir of its own and
// calls load_file.
std::unique_ptr<Loaded> load(const std::string& text, RunSettings settings = {}) {
    TempDir dir;
    return load_file(dir.write("kervo.cfg", text), settings);
}

// A refused line gives the line that scripts look for, then what is wrong.
TEST(ConfigReader, ErrorsSayWhereAndWhat) {
    // These two errors come from the checks at the end of the file, which concern the file as a
    // whole, so they carry no line number.
    const std::string no_default = "kervo: No default instrument defined in config file";
    const std::string no_samples = "kervo: No sample definitions found in config file";
    struct Case {
        std::string text;
        std::string error;
    };
    const auto line = [](int n, const std::string& what) {
        const std::string where = "line " + std::to_string(n);
        return "kervo: Error in config file: " + where + "\nkervo: " + where + ": " + what;
    };
    // The endings shared by several messages start with their own space or semicolon, because they
    // follow directly after a quoted value.
    const std::string bad_note = " is not a note name: a letter A to G, '#' for a sharp, then the octave (C2, F#3)";
    const std::string formats = "; 1 is MOD, 2 is MTM, 3 is XM";
    const std::string ditto = " already has a list; a ditto line must be the program's first line";
    // Numbers are judged at their full size before they are stored: 4294967297 is 2^32 + 1 and
    // would pass as modfmt 1 if cut to 32 bits. A triplet is stored as its number plus one, so
    // 32767t would need 32768, one more than a signed 16-bit value holds. In quoted words, control
    // characters and bytes that are not valid UTF-8 turn into \x escapes, and long words are cut
    // at 100 characters. Texts with a zero byte need an explicit length, or the string would end
    // there.
    const Case cases[] = {
        {kUsable, ""},
        {"", no_default},
        {"# only\n# comments\n", no_default},
        {"def a\n", no_samples},
        {"0 a\nsample a C2\n", no_default},
        {"# one\n# two\n\ndef a\nbogus\n", line(5, "unknown keyword 'bogus'")},
        {"  # not a comment\n" + kUsable, line(1, "unknown keyword '#'; a comment must start in the first column")},
        {kUsable + "\t#tab\n", line(3, "unknown keyword '#tab'; a comment must start in the first column")},
        {"#comment\n" + kUsable + "#\n", ""},
        {kUsable + "129 b\n", line(3, "program '129' is out of range 0 to 128")},
        {kUsable + "99999999999 b\n", line(3, "program '99999999999' is out of range 0 to 128")},
        {kUsable + "128 b\nsample b C2\n", ""},
        {kUsable + "0 x\n1 \"\n1 \"\n", line(5, "program '1'" + ditto)},
        {kUsable + "def \"\n", line(3, "program 'def'" + ditto)},
        {kUsable + "d128 kick\n", line(3, "drum key 'd128' is out of range d0 to d127")},
        {kUsable + "d99999999999 kick\n", line(3, "drum key 'd99999999999' is out of range d0 to d127")},
        {kUsable + "d35\n", line(3, "drum key 'd35' needs a sample name")},
        {kUsable + "d\n", line(3, "unknown keyword 'd'")},
        {kUsable + "dx kick\n", line(3, "unknown keyword 'dx'")},
        {kUsable + "spath\n", line(3, "'spath' needs a directory")},
        {kUsable + "sample\n", line(3, "'sample' needs a name and a note")},
        {kUsable + "sample b\n", line(3, "sample 'b' needs a note")},
        {kUsable + "sample b Q2\n", line(3, "note 'Q2'" + bad_note)},
        {kUsable + "sample x.wav H1\n", line(3, "note 'H1'" + bad_note)},
        {kUsable + "sample b C99999999999\n", line(3, "note 'C99999999999'" + bad_note)},
        {kUsable + "sample b C2 70000\n", line(3, "loop start '70000' is out of range 0 to 65535")},
        {kUsable + "sample b C2 0 65536\n", line(3, "loop length '65536' is out of range 0 to 65535")},
        {kUsable + "sample b C2 -1 -1\n", line(3, "loop start '-1' is out of range 0 to 65535")},
        {kUsable + "sample b C2 65535 65535\n", ""},
        {kUsable + "modfmt\n", line(3, "'modfmt' needs a format" + formats)},
        {kUsable + "modfmt 4\n", line(3, "modfmt '4' is out of range 1 to 3" + formats)},
        {kUsable + "modfmt 0\n", line(3, "modfmt '0' is out of range 1 to 3" + formats)},
        {kUsable + "modfmt 4294967297\n", line(3, "modfmt '4294967297' is out of range 1 to 3" + formats)},
        {kUsable + "modfmt xm\n", line(3, "modfmt 'xm' is not a number; use 'modfmt 3' for XM")},
        {kUsable + "modfmt Mod\n", line(3, "modfmt 'Mod' is not a number; use 'modfmt 1' for MOD")},
        {kUsable + "modfmt xm2\n", line(3, "modfmt 'xm2' is not a number" + formats)},
        {kUsable + "maxchan\n", line(3, "'maxchan' needs a number from 1 to 32")},
        {kUsable + "maxchan 0\n", line(3, "maxchan '0' is out of range 1 to 32")},
        {kUsable + "maxchan 40\n", line(3, "maxchan '40' is out of range 1 to 32")},
        {kUsable + "maxchan -4\n", line(3, "maxchan '-4' is out of range 1 to 32")},
        // Would wrap to 1 in 16 bits.
        {kUsable + "maxchan 65537\n", line(3, "maxchan '65537' is out of range 1 to 32")},
        {kUsable + "maxchan eight\n", line(3, "maxchan 'eight' is not a number")},
        {kUsable + "maxchan +\n", line(3, "maxchan '+' is not a number")},
        {kUsable + "drumch\n", line(3, "'drumch' needs a MIDI channel")},
        {kUsable + "drumch 70000\n", line(3, "drumch '70000' is out of range -32768 to 32767")},
        {kUsable + "rgmode\n", line(3, "'rgmode' needs a mode: 0, 1 or 2")},
        {kUsable + "rgmode 65536\n", line(3, "rgmode '65536' is out of range -32768 to 32767")},  // would wrap to 0
        {kUsable + "fract\n", line(3, "'fract' needs a fraction such as 16 or 8t")},
        {kUsable + "fract 0\n", line(3, "fract '0' is no fraction; use one such as 16 or 8t")},
        {kUsable + "fract -1t\n", line(3, "fract '-1t' is no fraction; use one such as 16 or 8t")},
        {kUsable + "fract abc\n", line(3, "fract 'abc' is not a number; use a fraction such as 16 or 8t")},
        {kUsable + "fract 65552\n", line(3, "fract '65552' is out of range -32768 to 32767")},  // would wrap to 16
        // One more than 16 bits hold: would wrap to -32768.
        {kUsable + "fract 32767t\n", line(3, "fract '32767t' is out of range: triplets go up to 32766t")},
        {kUsable + "fract 32767\n", ""},
        {kUsable + "fract 16\nfract 16\n", line(4, "a second 'fract' line; the first is line 3")},
        {kUsable + "fract 16\n\nfract 8\n", line(5, "a second 'fract' line; the first is line 3")},
        {kUsable + "fract 0\nfract 8\n", line(3, "fract '0' is no fraction; use one such as 16 or 8t")},
        {kUsable + "Extend\n", line(3, "unknown keyword 'Extend'; did you mean 'extend'?")},
        {kUsable + "extend please\nnocopy too\n", ""},
        {kUsable + "MAXCHAN 8\n", line(3, "unknown keyword 'MAXCHAN'; did you mean 'maxchan'?")},
        {kUsable + "maxchans 8\n", line(3, "unknown keyword 'maxchans'; did you mean 'maxchan'?")},
        {kUsable + "smartchn\n", line(3, "unknown keyword 'smartchn'; did you mean 'smartchan'?")},
        {kUsable + "spth x/\n", line(3, "unknown keyword 'spth'; did you mean 'spath'?")},
        {kUsable + "deff a\n", line(3, "unknown keyword 'deff'; did you mean 'def'?")},
        {kUsable + "Expression\n", line(3, "unknown keyword 'Expression'; did you mean 'expression'?")},
        {kUsable + "Title x\n", line(3, "unknown keyword 'Title'; did you mean 'title'?")},
        {kUsable + "smart chan\n", line(3, "unknown keyword 'smart'")},
        {kUsable + "delays\n", line(3, "unknown keyword 'delays'; did you mean 'delay'?")},
        {kUsable + "pa\n", line(3, "unknown keyword 'pa'; did you mean 'pan'?")},
        {kUsable + "p\n", line(3, "unknown keyword 'p'")},  // one letter is too little to go by
        {kUsable + "  title\n  sustain pedal\n  delay\n", ""},
        {std::string(5000, 'x') + "\n" + kUsable, line(1, "unknown keyword '" + std::string(100, 'x') + "...'")},
        {kUsable + "\x1b[2J\x01\x7f\n", line(3, "unknown keyword '\\x1b[2J\\x01\\x7f'")},
        {kUsable + "caf\xc3\xa9\xff\xc2\x9b\xe2\x82\n",
         line(3, "unknown keyword 'caf\xc3\xa9\\xff\\xc2\\x9b\\xe2\\x82'")},
        // Cut after a whole character.
        {kUsable + std::string(99, 'x') + "\xc3\xa9y\n",
         line(3, "unknown keyword '" + std::string(99, 'x') + "\xc3\xa9...'")},
        {kUsable + "\x1A" + "bogus\n", ""},       // Ctrl-Z ends the file
        {"def a\r\nsample a C2\r\nbogus\r\n", line(3, "unknown keyword 'bogus'")},
        {kUsable + "bogus", line(3, "unknown keyword 'bogus'")},  // a last line without its line feed
        {std::string("def a\n\0bogus\nsample a C2\0 junk\n", 31), ""},  // a zero byte ends a line's text
    };
    for (const auto& c : cases) {
        // Only the start of the text is shown on a failure, as one case is more than 5000
        // characters long.
        SCOPED_TRACE(c.text.substr(0, 200));
        const auto loaded = load(c.text);
        EXPECT_EQ(loaded->error, c.error);
        // Also holds for refused files. The ditto case mentions an untuned name, x, before its bad
        // line, but names without a sample line are reported only once the whole file has been
        // read.
        EXPECT_EQ(loaded->warnings, "");
    }
}

TEST(ConfigReader, MissingFile) {
    TempDir dir;
    const auto loaded = load_file(dir.file("none.cfg"));
    // A file that cannot be found has no line to point at, so the message gives the path just as
    // the caller passed it.
    EXPECT_EQ(loaded->error, "kervo: Cannot find config file: " + dir.file("none.cfg"));
}

// Starts from values that none of the lines below would set, so that a line which leaves its
// setting alone can be told from one that writes to it.
TEST(ConfigReader, KeywordsSetTheirSettings) {
    RunSettings before;
    before.drumch = 4;   // as -d5 leaves it
    before.fract = 8;    // as -f8 leaves it
    struct Case {
        std::string lines;
        // A plain function pointer is enough here, because the lambdas in the table capture
        // nothing.
        void (*check)(const RunSettings&);
    };
    // The file counts drum channels from 1 and the setting from 0, kept to 8 bits: 10 gives 9, 257
    // gives 256 and so 0, and -1 gives -2 and so 254. A drumch of 0 leaves the channel as it came
    // in, here 4. rgmode 3 fits the number range but is no mode, so the earlier 1 stays. fract 8t
    // is stored as 8 + 1 = 9. Where a keyword comes twice, the later valid line wins, except for
    // fract, whose second line is an error.
    const Case cases[] = {
        {"", [](const RunSettings& s) { EXPECT_EQ(s.drumch, 4); EXPECT_EQ(s.fract, 8); EXPECT_EQ(s.maxchan, 4); }},
        {"maxchan 8\nmaxchan 32\n", [](const RunSettings& s) { EXPECT_EQ(s.maxchan, 32); }},
        {"maxchan 1\n", [](const RunSettings& s) { EXPECT_EQ(s.maxchan, 1); }},
        {"modfmt 2\n", [](const RunSettings& s) { EXPECT_EQ(s.modfmt, 2); }},
        {"modfmt 3\n", [](const RunSettings& s) { EXPECT_EQ(s.modfmt, 3); }},
        {"drumch 10\n", [](const RunSettings& s) { EXPECT_EQ(s.drumch, 9); }},
        {"drumch 1\n", [](const RunSettings& s) { EXPECT_EQ(s.drumch, 0); }},
        {"drumch 0\n", [](const RunSettings& s) { EXPECT_EQ(s.drumch, 4); }},
        {"drumch 257\n", [](const RunSettings& s) { EXPECT_EQ(s.drumch, 0); }},
        {"drumch -1\n", [](const RunSettings& s) { EXPECT_EQ(s.drumch, 254); }},
        {"rgmode 2\n", [](const RunSettings& s) { EXPECT_EQ(s.rgmode, 2); }},
        {"rgmode 1\nrgmode 3\n", [](const RunSettings& s) { EXPECT_EQ(s.rgmode, 1); }},
        {"fract 16\n", [](const RunSettings& s) { EXPECT_EQ(s.fract, 16); }},
        {"fract 8t\n", [](const RunSettings& s) { EXPECT_EQ(s.fract, 9); }},
        {"extend\nnocopy\n", [](const RunSettings& s) { EXPECT_EQ(s.extend, 1); EXPECT_EQ(s.nocopy, 1); }},
        {"", [](const RunSettings& s) { EXPECT_EQ(s.sustain, 0); }},
        {"sustain\n", [](const RunSettings& s) { EXPECT_EQ(s.sustain, 1); }},
        {"spath one/\nspath two/\n", [](const RunSettings& s) { EXPECT_EQ(s.spath, "two/"); }},
        {"spath " + std::string(300, 'p') + "/\n",
         [](const RunSettings& s) { EXPECT_EQ(s.spath, std::string(300, 'p') + "/"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const auto loaded = load(kUsable + c.lines, before);
        ASSERT_EQ(loaded->error, "");
        c.check(loaded->settings);
    }
}

// Each of these keywords is a bare switch: it sets its own setting to 1, leaves the other three
// alone, and may be repeated. Words after it are ignored, even a 0.
TEST(ConfigReader, MusicKeywordsCombineInAnyOrder) {
    struct Case {
        std::string lines;
        int expression, sustain, delay, smartchan;
    };
    const Case cases[] = {
        {"", 0, 0, 0, 0},
        {"expression\n", 1, 0, 0, 0},
        {"sustain pedal please\n", 0, 1, 0, 0},
        {"delay\n", 0, 0, 1, 0},
        {"smartchan 0\n", 0, 0, 0, 1},  // the keyword turns it on whatever follows
        {"smartchan\ndelay\nsustain\nexpression\n", 1, 1, 1, 1},
        {"expression\nexpression\n", 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // Before, between and after the other lines: no position changes anything.
        for (const std::string& text : {c.lines + kUsable, kUsable + c.lines, "maxchan 8\n" + c.lines + kUsable}) {
            const auto loaded = load(text);
            ASSERT_EQ(loaded->error, "");
            EXPECT_EQ(loaded->settings.expression, c.expression);
            EXPECT_EQ(loaded->settings.sustain, c.sustain);
            EXPECT_EQ(loaded->settings.delay, c.delay);
            EXPECT_EQ(loaded->settings.smartchan, c.smartchan);
        }
    }
}

TEST(ConfigReader, TitleTakesTheRestOfTheLine) {
    struct Case {
        std::string lines;
        std::string title;
        int from_song;
    };
    // Taken from a fresh RunSettings rather than written out, so the test holds whatever the
    // default title is.
    const std::string kDefault = RunSettings{}.title;
    // Blanks and tabs are removed at both ends and kept inside, and the title is cut to 20
    // characters, so the 24 digits lose their last four. A title line without text asks for the
    // song's own name and puts the default back as the fallback. The last title line decides both
    // fields, so a named line after a bare one also sets title_from_song back to 0.
    const Case cases[] = {
        {"", kDefault, 0},
        {"title My Song\n", "My Song", 0},
        {"title \t  two  blanks\tand tab \t \n", "two  blanks\tand tab", 0},
        {"title 123456789012345678901234\n", "12345678901234567890", 0},
        {"title\n", kDefault, 1},
        {"title   \t\n", kDefault, 1},
        {"title\ntitle Named\n", "Named", 0},
        {"title Named\ntitle\n", kDefault, 1},  // a song without a name: the default
        {std::string("title zero\0ends it\n", 20), "zero", 0},
        {"title #1 hit\r\n", "#1 hit", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const auto loaded = load(kUsable + c.lines);
        ASSERT_EQ(loaded->error, "");
        EXPECT_EQ(loaded->settings.title, c.title);
        EXPECT_EQ(loaded->settings.title_from_song, c.from_song);
    }
}

TEST(ConfigReader, ProgramLines) {
    // Every name used here has a sample line, so pruning takes none away and the lists checked
    // below are just what the program lines built.
    const auto loaded = load(
        "0 piano # grand\n"
        "def a\n"
        "128 b\n"
        "0 strings\n"
        "7\n"
        "8 \"\n"
        "8 organ\n"
        "sample piano C2\nsample # C2\nsample grand C2\nsample a C2\nsample b C2\n"
        "sample strings C2\nsample organ C2\n");
    ASSERT_EQ(loaded->error, "");
    // A second line for a program adds to its list instead of replacing it. A '#' after the first
    // column is a name like any other, which is why it has a sample line of its own.
    EXPECT_EQ(loaded->program(0), (std::vector<std::string>{"piano", "#", "grand", "strings"}));
    // "def" and "128" are two spellings of the same entry, so the names of both lines end up in
    // one list.
    EXPECT_EQ(loaded->program(ProgramMap::kDefault), (std::vector<std::string>{"a", "b"}));
    // Program 7 has no list, so the ditto of program 8 left it empty, and its
    // own line then gave it one.
    EXPECT_EQ(loaded->program(7), std::vector<std::string>{});
    EXPECT_EQ(loaded->program(8), std::vector<std::string>{"organ"});
    // A name is one record wherever it is mentioned.
    EXPECT_EQ(loaded->config.programs.list(0)->front(), loaded->find("piano"));
    // The names are piano, #, grand, a, b, strings and organ. A name's later mentions and its
    // sample line find the record that the first mention made.
    EXPECT_EQ(loaded->config.registry.size(), 7u);
}

TEST(ConfigReader, DittoLinesShareOneList) {
    // The line for program 1 that adds c comes after both dittos on purpose: had a ditto copied
    // the list, c would reach program 1 alone.
    const auto loaded = load(
        "0 a b\n"
        "1 \"\n"
        "2 \" words after the quote are ignored\n"
        "1 c\n"
        "def a\n"
        "sample a C2\nsample b C2\nsample c C2\n");
    ASSERT_EQ(loaded->error, "");
    const ProgramMap& programs = loaded->config.programs;
    // Compares addresses, not contents: the programs must hold the very same list.
    EXPECT_EQ(programs.list(1), programs.list(0));
    EXPECT_EQ(programs.list(2), programs.list(0));
    // A name added through either program reaches every program of the list.
    EXPECT_EQ(loaded->program(0), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(loaded->program(2), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ConfigReader, DrumLines) {
    // The note on a drum line tunes the sample, not the key. A drum line without a note leaves
    // that tuning alone, and a later line for the same key replaces the sample on it.
    const auto loaded = load(kUsable +
                             "d35 kick C1\n"
                             "d36 kick\n"
                             "d38 snare\n"
                             "d38 kick\n"
                             "d40 hat Q2\n"
                             "d41 tom x\n"
                             "sample kick C2\nsample snare C2\nsample hat C2\n");
    ASSERT_EQ(loaded->error, "");
    const DrumMap& drums = loaded->config.drums;
    const Instrument* kick = loaded->find("kick");
    ASSERT_NE(kick, nullptr);
    // One record serves three keys, so they also share its single drum_pitch.
    EXPECT_EQ(drums.keys[35], kick);
    EXPECT_EQ(drums.keys[36], kick);
    EXPECT_EQ(drums.keys[38], kick);
    // C2 is note 60, so C1, an octave lower, is 48. The lines for d36 and d38 name kick without a
    // note and do not reset it.
    EXPECT_EQ(kick->drum_pitch, 48);
    EXPECT_NE(loaded->find("snare"), nullptr);  // replaced on its key, still tuned and kept
    EXPECT_EQ(drums.keys[40], loaded->find("hat"));
    EXPECT_EQ(loaded->find("hat")->drum_pitch, 60);  // an invalid note is ignored
    EXPECT_EQ(drums.keys[41], nullptr);              // "tom" was never tuned
    EXPECT_EQ(loaded->find("tom"), nullptr);
    // So that its lost notes are told apart from those of keys without a line.
    EXPECT_TRUE(drums.unsampled_keys[41]);
    // Only d41 counts. The snare was replaced on d38 by another line, not lost for want of a
    // sample, so that key is not marked.
    EXPECT_EQ(drums.unsampled_keys.count(), 1u);
    EXPECT_EQ(loaded->warnings, "kervo: Warning -- No sample line for 'tom': left out of drum key d41\n");
}

TEST(ConfigReader, SampleLines) {
    // Both numbers after the note may be left out and are then 0. The second line for c replaces
    // the note and both loop values of the first. Loop words that are no numbers, as for d, count
    // as 0, while a number out of range is an error, as the table of errors shows.
    const auto loaded = load(
        "def a b c d\n"
        "sample a C2\n"
        "sample b A2 100\n"
        "sample c C2 100 50\n"
        "sample c C#2 7 8\n"
        "sample d C2 x y\n");
    ASSERT_EQ(loaded->error, "");
    struct Case {
        const char* name;
        int16_t base_note;
        uint16_t loop_start;
        uint16_t loop_length;
    };
    // With C2 at 60, C#2 is 61 and A2 is nine semitones up at 69. No sample file gives a rate
    // here, so nothing shifts these notes and the finetune stays 0.
    const Case cases[] = {{"a", 60, 0, 0}, {"b", 69, 100, 0}, {"c", 61, 7, 8}, {"d", 60, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Instrument* instrument = loaded->find(c.name);
        ASSERT_NE(instrument, nullptr);
        EXPECT_EQ(instrument->base_note, c.base_note);
        EXPECT_EQ(instrument->finetune, 0);
        EXPECT_EQ(instrument->loop_start, c.loop_start);
        EXPECT_EQ(instrument->loop_length, c.loop_length);
    }
}

TEST(ConfigReader, EnvelopeAndAutovibratoLines) {
    // The values 100000 ms, 1200 cents, 50 Hz and sustain 64 are the upper limits themselves, so
    // this test shows that the limits are included. The next one shows that the step above each is
    // refused.
    const auto loaded = load(
        "def a b c\n"
        "sample a C2\nsample b C2\nsample c C2\n"
        "envelope a 5 0 1500 32 800\n"
        "autovibrato a 20 5.5 250\n"
        "envelope b 1 2 3 4 5\n"
        "envelope b 0 0 0 64 100000\n"
        "autovibrato b 1200 0.05 0\n"
        "autovibrato b 7 50 9\n");
    ASSERT_EQ(loaded->error, "");
    const Instrument* a = loaded->find("a");
    const Instrument* b = loaded->find("b");
    const Instrument* c = loaded->find("c");
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(a->envelope && a->vibrato);
    EXPECT_EQ(a->envelope->attack_ms, 5u);
    EXPECT_EQ(a->envelope->hold_ms, 0u);
    EXPECT_EQ(a->envelope->decay_ms, 1500u);
    EXPECT_EQ(a->envelope->sustain, 32);
    EXPECT_EQ(a->envelope->release_ms, 800u);
    EXPECT_EQ(a->vibrato->depth_cents, 20u);
    // The rate is kept in hundredths of a hertz, which makes two decimals exact in a whole number:
    // 5.5 becomes 550, and the highest rate, 50, becomes 5000.
    EXPECT_EQ(a->vibrato->rate_centihertz, 550u);
    EXPECT_EQ(a->vibrato->delay_ms, 250u);
    // A later line replaces the earlier one whole.
    ASSERT_TRUE(b->envelope && b->vibrato);
    EXPECT_EQ(b->envelope->attack_ms, 0u);
    EXPECT_EQ(b->envelope->sustain, 64);
    EXPECT_EQ(b->envelope->release_ms, 100000u);
    EXPECT_EQ(b->vibrato->depth_cents, 7u);
    EXPECT_EQ(b->vibrato->rate_centihertz, 5000u);
    EXPECT_EQ(b->vibrato->delay_ms, 9u);
    // A sample without these lines has no envelope at all, which is not the same as one whose
    // times are all 0. Code that reads either field must first check that it is there.
    EXPECT_FALSE(c->envelope || c->vibrato);
}

// A word that is not a whole number in range, a word too few or too many:
// the line is an error, and the sample keeps what it had.
TEST(ConfigReader, BadEnvelopeAndAutovibratoValuesAreErrors) {
    struct Case {
        const char* line;
        const char* problem;  // the second line of the error
    };
    // These lines are stricter than the loop values of a sample line, where a word that is no
    // number counts as 0. A sign is refused even in +800, a unit such as ms may not follow the
    // number, and a rate needs digits on both sides of its point, so neither "5." nor ".5" will
    // do. Too few or too many words give one message that lists all the values, and a bad value
    // gives a message that names it.
    const Case cases[] = {
        {"envelope a 5 0 1500 32",
         "'envelope' needs a name and five numbers: attack, hold and decay in ms, the sustain volume 0 to 64, release in ms"},
        {"envelope a 5 0 1500 32 800 9",
         "'envelope' needs a name and five numbers: attack, hold and decay in ms, the sustain volume 0 to 64, release in ms"},
        {"envelope a 5 0 1500 65 800",
         "sustain '65' is not a whole number from 0 to 64"},
        {"envelope a 5 0 100001 32 800",
         "decay '100001' is not a whole number from 0 to 100000 ms"},
        {"envelope a 5ms 0 1500 32 800",
         "attack '5ms' is not a whole number from 0 to 100000 ms"},
        {"envelope a -5 0 1500 32 800",
         "attack '-5' is not a whole number from 0 to 100000 ms"},
        {"envelope a 5 0 1500 32 +800",
         "release '+800' is not a whole number from 0 to 100000 ms"},
        {"envelope a 5 0 1500 3.2 800",
         "sustain '3.2' is not a whole number from 0 to 64"},
        {"envelope a 5 0 1500 32 9999999999",
         "release '9999999999' is not a whole number from 0 to 100000 ms"},
        {"envelope",
         "'envelope' needs a name and five numbers: attack, hold and decay in ms, the sustain volume 0 to 64, release in ms"},
        {"autovibrato a 20 5.5",
         "'autovibrato' needs a name and three numbers: depth in cents, rate in Hz, delay in ms"},
        {"autovibrato a 20 5.5 250 1",
         "'autovibrato' needs a name and three numbers: depth in cents, rate in Hz, delay in ms"},
        {"autovibrato a 1201 5 0",
         "depth '1201' is not a whole number from 0 to 1200 cents"},
        {"autovibrato a 20 50.01 0",
         "rate '50.01' is not a number from 0 to 50 Hz with at most two decimals"},
        {"autovibrato a 20 5.555 0",
         "rate '5.555' is not a number from 0 to 50 Hz with at most two decimals"},
        {"autovibrato a 20 5. 0",
         "rate '5.' is not a number from 0 to 50 Hz with at most two decimals"},
        {"autovibrato a 20 .5 0",
         "rate '.5' is not a number from 0 to 50 Hz with at most two decimals"},
        {"autovibrato a 20 5,5 0",
         "rate '5,5' is not a number from 0 to 50 Hz with at most two decimals"},
        {"autovibrato a 20 5.5 100001",
         "delay '100001' is not a whole number from 0 to 100000 ms"},
        {"autovibrato a 20 5.x 0",
         "rate '5.x' is not a number from 0 to 50 Hz with at most two decimals"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(load(kUsable + c.line + "\n")->error,
                  std::string("kervo: Error in config file: line 3\nkervo: line 3: ") + c.problem);
    }
}

TEST(ConfigReader, PruningCleansTheMaps) {
    // The name ghost stands twice in one list, alone in a list that two programs share, beside a
    // tuned name, and on a drum key. Each place has to be cleaned, because the record that they
    // point to goes away.
    const auto loaded = load(
        "def ghost a ghost\n"
        "0 ghost\n"
        "1 \"\n"
        "2 ghost b\n"
        "d35 ghost\n"
        "d36 b\n"
        "sample a C2\nsample b C2\nsample only C2\n");
    ASSERT_EQ(loaded->error, "");
    EXPECT_EQ(loaded->find("ghost"), nullptr);
    EXPECT_NE(loaded->find("only"), nullptr);  // tuned but never chosen: kept
    EXPECT_EQ(loaded->program(ProgramMap::kDefault), std::vector<std::string>{"a"});
    // Left with no instrument, programs 0 and 1 play the default list.
    EXPECT_EQ(loaded->config.programs.list(0), nullptr);
    EXPECT_EQ(loaded->config.programs.list(1), nullptr);
    EXPECT_EQ(loaded->program(2), std::vector<std::string>{"b"});
    EXPECT_EQ(loaded->config.drums.keys[35], nullptr);
    EXPECT_EQ(loaded->config.drums.keys[36], loaded->find("b"));
    // One warning covers all the places that named ghost, and neighbouring programs are drawn
    // together, so 0, 1 and 2 read as 0-2.
    EXPECT_EQ(loaded->warnings,
              "kervo: Warning -- No sample line for 'ghost': left out of programs 0-2, def and drum key d35\n");

    // A default list of untuned names is no default; with nothing tuned at all
    // the earlier check speaks.
    EXPECT_EQ(load("def ghost\n0 a\nsample a C2\n")->error,
              "kervo: No default instrument defined in config file");
    // A ditto takes the list of the program line above it, not that of the program number below
    // its own. Here def, which is program 128, gets the list of program 1 although 127 has none.
    // In the next case the line above is a bare 6 without a list, so def is left without one too.
    EXPECT_EQ(load("0 a\n1 \"\ndef \"\nsample a C2\n")->error, "");
    EXPECT_EQ(load("5 a\n6\ndef \"\nsample a C2\n")->error,
              "kervo: No default instrument defined in config file");
    // Shows the order of the end checks. A default list exists, so the first check passes, and the
    // missing sample lines are reported before pruning could empty that list. A wholly empty file
    // fails the first check instead and complains about the default instrument.
    EXPECT_EQ(load("def ghost\n")->error, "kervo: No sample definitions found in config file");
}

// A name without a sample line is left out where it was named; each such name
// gets one line, with what loses it and the tuned name it most likely meant.
TEST(ConfigReader, NamesWithoutSampleLinesAreWarnedOf) {
    struct Case {
        std::string text;
        std::string warnings;
        std::string error;
    };
    const std::string w = "kervo: Warning -- No sample line for ";
    // Three tuned names for the suggestions to choose from. piano_l.wav and kik.wav are each one
    // letter short of one of them and Piano_Lo.wav differs only in case, while zz is close to none
    // and gets no suggestion.
    const std::string tuned = "sample a C2\nsample piano_lo.wav C2\nsample kick.wav C2\n";
    // A run of programs is shortened only from three on: 0 and 1 stay "0, 1", while 0 to 2 become
    // "0-2". A name given twice on one line is reported once, and a program reached through a
    // ditto loses the name just like the one that wrote it.
    const Case cases[] = {
        {"def a\n0 piano_l.wav\n1 \"\n" + tuned,
         w + "'piano_l.wav': left out of programs 0, 1; did you mean 'piano_lo.wav'?\n", ""},
        {"def a zz\n" + tuned, w + "'zz': left out of def\n", ""},
        {"def a\n5 zz zz\n" + tuned, w + "'zz': left out of program 5\n", ""},
        {"def a\n0 zz\n1 \"\n2 \"\n9 zz\n" + tuned, w + "'zz': left out of programs 0-2, 9\n", ""},
        {"def a\nd35 kik.wav\nd36 kik.wav\nd38 kik.wav\nd40 kik.wav\n" + tuned,
         w + "'kik.wav': left out of drum keys d35, d36, d38, d40; did you mean 'kick.wav'?\n", ""},
        {"def a\n3 zz\nd40 zz\n" + tuned, w + "'zz': left out of program 3 and drum key d40\n", ""},
        {"def a\n0 Piano_Lo.wav\n" + tuned,
         w + "'Piano_Lo.wav': left out of program 0; did you mean 'piano_lo.wav'?\n", ""},
        // In name order, whatever the order of the lines.
        {"def a\n0 qqqb\n1 qqqa\n" + tuned,
         w + "'qqqa': left out of program 1\n" + w + "'qqqb': left out of program 0\n", ""},
        // A name that no program or key uses any more loses nothing.
        {"def a\nd35 kik.wav\nd35 kick.wav\n" + tuned, "", ""},
        {"def a\n0 b\nsample b C2\n" + tuned, "", ""},  // tuned after its first mention
        // The warning explains why the default list is gone; with no sample
        // line at all the end check alone says it.
        {"def ghost\n0 a\nsample a C2\n", w + "'ghost': left out of def\n",
         "kervo: No default instrument defined in config file"},
        {"def ghost\n0 a\n", "", "kervo: No sample definitions found in config file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto loaded = load(c.text);
        // Looked at even when the file is refused: in one case the warning is printed first and
        // the error follows, so load_file must collect the warnings after a Fatal too.
        EXPECT_EQ(loaded->warnings, c.warnings);
        EXPECT_EQ(loaded->error, c.error);
    }
}

// Each name's sample is looked for with the sample path in force where the name
// first appears, and that one path serves both the rate and the copy.
TEST(ConfigReader, SamplePathIsFixedAtTheFirstMention) {
    TempDir dir;
    for (const char* folder : {"one", "two"}) std::filesystem::create_directory(dir.file(folder));
    // The files differ in their rate, so the rate that an instrument ends up with tells which file
    // was opened.
    const auto wave = [](uint32_t rate) { return WaveBuilder().format(1, rate, 1, 8).data({1, 2}).bytes(); };
    dir.write("one/early.wav", wave(22050));
    dir.write("one/late.wav", wave(44100));
    // A second late.wav with another rate. If the path in force at the sample line counted,
    // late.wav would come out with 11025 instead of 44100.
    dir.write("two/late.wav", wave(11025));
    // The expected paths are this text with the name right behind it, so the slash at the end is
    // part of the spath value.
    const std::string one = dir.file("one") + "/";
    const std::string two = dir.file("two") + "/";
    // The order of the lines is the test. before.wav is named ahead of any spath line, the other
    // two under the first path, and all the sample lines come last, when the second path is in
    // force.
    const auto loaded = load_file(dir.write("kervo.cfg",
                                            "def before.wav\n"
                                            "spath " + one + "\n"
                                            "0 early.wav late.wav\n"
                                            "spath " + two + "\n"
                                            "sample before.wav C2\nsample early.wav C2\nsample late.wav C2\n"));
    ASSERT_EQ(loaded->error, "");
    struct Case {
        const char* name;
        std::string path;
        uint32_t rate;
        int16_t base_note;
    };
    // A file that is not there gives the rate 8287 and leaves C2 at 60. A higher rate lowers the
    // base note by whole semitones: 12 * log2(22050 / 8287) is about 16.94, so 60 - 16 = 44. Twice
    // that rate is an octave more, about 28.94, so 60 - 28 = 32.
    const Case cases[] = {
        {"before.wav", "before.wav", 8287, 60},
        {"early.wav", one + "early.wav", 22050, 44},
        {"late.wav", one + "late.wav", 44100, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Instrument* instrument = loaded->find(c.name);
        ASSERT_NE(instrument, nullptr);
        EXPECT_EQ(instrument->path, c.path);
        EXPECT_EQ(instrument->rate, c.rate);
        EXPECT_EQ(instrument->base_note, c.base_note);
    }
    // The setting itself follows the last spath line. Only the path kept with each instrument is
    // fixed early.
    EXPECT_EQ(loaded->settings.spath, two);
}

// The names arrive in rising order, the case in which a search tree that does not balance itself
// turns into a list and each new name costs a walk past all the earlier ones.
TEST(ConfigReader, ManySortedNamesLoad) {
    TempDir dir;
    // A default list is needed for the file to be accepted. Its name is also the first of the
    // sample names, so it adds no record and the count stays at kNames.
    std::string text = "def n000000\n";
    constexpr int kNames = 100000;
    for (int i = 0; i < kNames; ++i) {
        char name[16];
        // Six digits with leading zeros make the order of the texts that of the numbers, so the
        // last key in the registry is n099999.
        std::snprintf(name, sizeof name, "n%06d", i);
        text += "sample ";
        text += name;
        text += " C2\n";
    }
    const auto loaded = load_file(dir.write("kervo.cfg", text));
    ASSERT_EQ(loaded->error, "");
    EXPECT_EQ(loaded->config.registry.size(), static_cast<std::size_t>(kNames));
    EXPECT_EQ(loaded->config.registry.instruments().rbegin()->first, "n099999");
}

struct ReadLineCase {
    std::string text;
    std::vector<std::string> lines;
};

TEST(ReadLine, SplitsDosText) {
    // A carriage return is dropped wherever it stands, so "a\r\rb" reads as "ab". Ctrl-Z ends the
    // file even inside a line, whose text so far still counts. A zero byte is kept here, and
    // cutting the text at it is left to the config reader. A line feed at the very end starts no
    // further line. The literals are split behind \x1A because the letter after it would be read
    // as one more hex digit.
    const ReadLineCase cases[] = {
        {"", {}},
        {"a\n", {"a"}},
        {"a", {"a"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"\n\n", {"", ""}},
        {"a\r\rb\n", {"ab"}},
        {"a\nb\x1A" "c\nd\n", {"a", "b"}},
        {"\x1A" "a\n", {}},
        {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
        {std::string(1000, 'L') + "\nshort\n", {std::string(1000, 'L'), "short"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        // tmpfile opens its file in binary mode, so the carriage returns and Ctrl-Z reach
        // read_line unchanged on Windows too.
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fwrite(c.text.data(), 1, c.text.size(), file);
        // A stream that was just written to must be repositioned before it is read, and the
        // reading has to start at the first byte.
        std::rewind(file);
        std::vector<std::string> lines;
        std::string line;
        while (read_line(file, line)) lines.push_back(line);
        // Matters most after a Ctrl-Z: the file still has bytes behind it, and a further call must
        // not carry on with them.
        EXPECT_FALSE(read_line(file, line));  // the end stays the end
        std::fclose(file);
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace
}  // namespace kervo
