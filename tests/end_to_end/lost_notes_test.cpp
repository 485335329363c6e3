// Every note of a song is in the module or accounted for: a program change
// while a note sounds keeps the note, and the notes that the module leaves out
// for a reason beyond its channels are named by a warning, each note once.
// The real run, in-process, with the module's cells read back from its bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_io.h"
#include "config/note_name.h"
#include "driver/run.h"
#include "support/midi_builder.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::MidiBuilder;
using testing::read_file;
using testing::run_in;
using testing::TempDir;

// A MOD file's sample names and pattern cells, 4 bytes a cell.
constexpr std::size_t kModHeader = 1084;
constexpr std::size_t kSampleHeaderBytes = 30;

struct Cell {
    int sample = 0;
    int period = 0;
    int effect = 0;  // command and parameter
};

Cell mod_cell(const std::vector<uint8_t>& mod, int channels, int row, int channel) {
    const std::size_t at = kModHeader + (static_cast<std::size_t>(row) * channels + channel) * 4;
    return Cell{(mod.at(at) & 0xF0) | (mod.at(at + 2) >> 4), ((mod.at(at) & 0x0F) << 8) | mod.at(at + 1),
                ((mod.at(at + 2) & 0x0F) << 8) | mod.at(at + 3)};
}

// The name in the slot of module sample `number` (1..31), after its "NN: ".
std::string sample_name(const std::vector<uint8_t>& mod, int number) {
    const std::size_t at = 20 + static_cast<std::size_t>(number - 1) * kSampleHeaderBytes;
    std::string name(mod.begin() + static_cast<std::ptrdiff_t>(at), mod.begin() + static_cast<std::ptrdiff_t>(at + 22));
    name = name.substr(0, name.find('\0'));
    return name.size() > 4 ? name.substr(4) : "";
}

// What each channel of `row` starts: the sample's name, or "" for none.
std::vector<std::string> started(const std::vector<uint8_t>& mod, int channels, int row) {
    std::vector<std::string> names;
    for (int c = 0; c < channels; ++c) {
        const Cell cell = mod_cell(mod, channels, row, c);
        names.push_back(cell.period != 0 && cell.sample != 0 ? sample_name(mod, cell.sample) : "");
    }
    return names;
}

// The smallest case of a note lost to a program change: program 0, note 60
// on at tick 0, program 3 at
// tick 48, note 60 off at tick 96, note 62 at tick 192; and a drum note under
// a program change of its channel. Every note is in the module, each with the
// sample of its program at its note-on, for as long as its own note-off says.
TEST(LostNotes, ProgramChangeUnderASoundingNoteKeepsTheNote) {
    TempDir dir;
    for (const char* name : {"piano.raw", "organ.raw", "kick.raw"}) dir.write(name, testing::ramp(256));
    dir.write("kervo.cfg", std::string("0 piano.raw\n3 organ.raw\ndef piano.raw\nsample piano.raw C2\n"
                                       "sample organ.raw C2\nd36 kick.raw C2\nsample kick.raw C2\n"));
    MidiBuilder()
        .format(1)
        .division(96)
        .track()
        .program(0, 0, 0)
        .on(0, 0, 60, 100)
        .program(48, 0, 3)
        .off(48, 0, 60)
        .on(96, 0, 62, 100)
        .off(24, 0, 62)
        .end_of_track(0)
        .track()
        .on(0, 9, 36, 100)
        .program(24, 9, 3)
        .off(72, 9, 36)
        .end_of_track(0)
        .write(dir.file("song.mid"));
    const auto result = run_in(dir.path(), {"kervo", "-q", "-s", "song"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(" Number of dropped notes: 0\n"), std::string::npos) << result.out;
    const std::vector<uint8_t> mod = read_file(dir.file("song.mod"));
    // Rows of 24 ticks: the piano note lasts rows 0 to 3, the kick 0 to 3, the
    // organ note (program 3, now in force) row 8.
    EXPECT_EQ(started(mod, 4, 0), (std::vector<std::string>{"kick.raw", "piano.raw", "", ""}));
    EXPECT_EQ(mod_cell(mod, 4, 4, 0).effect, 0xC00);  // both cut where their note-offs are
    EXPECT_EQ(mod_cell(mod, 4, 4, 1).effect, 0xC00);
    EXPECT_EQ(started(mod, 4, 8), (std::vector<std::string>{"", "", "organ.raw", ""}));
}

// The whole run with standard output and standard error in one stream, so
// that a test sees where each warning stands among the progress lines.
std::string run_interleaved(const TempDir& dir, std::vector<std::string> args) {
    std::ostringstream both;
    Console console{both, both, "kervo"};
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    args.insert(args.begin(), "kervo");
    const int code = run(args, console);
    std::filesystem::current_path(previous);
    EXPECT_EQ(code, 0) << both.str();
    return both.str();
}

std::string dots(int count) { return std::string(static_cast<std::size_t>(count), '.'); }

TEST(LostNotes, EachCauseHasItsWarningBeforeTheNextProgressLine) {
    // Programs 0 to 32 each with a sample of its own, and a drum line for key 36.
    std::string kit = "def s0.raw\nd36 kick.raw C2\nsample kick.raw C2\n";
    for (int p = 0; p <= 32; ++p) {
        const std::string name = "s" + std::to_string(p) + ".raw";
        kit += std::to_string(p) + " " + name + "\nsample " + name + " C2\n";
    }
    // Past row 8191 of 24-tick rows: after the pattern limit.
    constexpr uint32_t kPastLimit = 200000;
    const auto song = [] { return MidiBuilder().format(0).division(96).track(); };
    const auto one_note = [](MidiBuilder midi) { return midi.on(0, 0, 60, 100).off(24, 0, 60); };

    struct Case {
        const char* what;
        MidiBuilder midi;
        std::vector<std::string> options;
        std::string output;  // after the banner
    };
    const std::string analyzing = "Analyzing..\n";
    const std::string writing = "Writing..\n";
    const std::string done = "Done.\n";
    const std::string never_ended = "kervo: Warning -- No note-off before the end of the song: 1 note left out\n";
    MidiBuilder drums = one_note(song()).on(0, 9, 36, 100).off(24, 9, 36);
    for (int key : {87, 27, 28, 29, 30, 31, 40, 41, 27}) drums.on(0, 9, key, 100).off(24, 9, key);
    MidiBuilder programs = song();
    for (int p = 0; p <= 32; ++p) programs.program(0, 0, p).on(0, 0, 60, 100).off(24, 0, 60);
    MidiBuilder programs_past_limit = song();
    for (int p = 0; p <= 31; ++p) programs_past_limit.program(0, 0, p).on(0, 0, 60, 100).off(24, 0, 60);
    programs_past_limit.program(0, 0, 32).on(kPastLimit, 0, 60, 100).off(24, 0, 60);
    const std::string limit = "kervo: Warning -- Pattern limit 128 reached. Aborting!\n";
    const std::string samples_needed =
        "kervo: Warning -- The song needs 33 samples, a module holds 31: 2 notes left out; share samples with "
        "ditto lines or use fewer programs; XM holds 128 instruments, of which the song needs 33 (a \"modfmt 3\" "
        "line, or a kit from kervo-kit --format=xm)\n";
    // Five notes at once for the default four channels.
    const auto chord = [](MidiBuilder midi) {
        for (int k = 0; k < 5; ++k) midi.on(0, 0, 60 + k, 100);
        for (int k = 0; k < 5; ++k) midi.off(k == 0 ? 24 : 0, 0, 60 + k);
        return midi;
    };
    const std::string no_channel =
        "kervo: Warning -- The song plays up to 5 notes at once, the module has 4 channels: 1 note left out; a "
        "\"maxchan 5\" line keeps them all; a \"smartchan\" line lets the notes that matter least give way\n";
    const std::string held = "kervo: Warning -- The module holds 17:03 of 17:21: 1 note left out; -f8t holds all of "
                             "it; XM's 256 patterns (a \"modfmt 3\" line) hold all of it\n";

    const Case cases[] = {
        {"nothing lost", one_note(song()).end_of_track(0), {}, analyzing + writing + "Writing 1 samples: .\n" + done},
        {"never ended", one_note(song()).on(0, 0, 64, 100).end_of_track(24), {},
         never_ended + analyzing + writing + "Writing 1 samples: .\n" + done},
        {"never ended, -q", one_note(song()).on(0, 0, 64, 100).end_of_track(24), {"-q"}, never_ended},
        {"drum keys without a drum line", drums.end_of_track(0), {},
         analyzing + "kervo: Warning -- No drum line for d27-d31, d40, d41, d87: 9 notes left out\n" + writing +
             "Writing 2 samples: ..\n" + done},
        {"the 32nd and 33rd samples", programs.end_of_track(0), {},
         analyzing + samples_needed + writing + "Writing 31 samples: " + dots(31) + "\n" + done},
        // Two causes for one note: it counts under the first, and the pattern
        // limit has no note left to name.
        {"no drum line, after the pattern limit", one_note(song()).on(kPastLimit, 9, 87, 100).off(24, 9, 87).end_of_track(0),
         {}, analyzing + "kervo: Warning -- No drum line for d87: 1 note left out\n" + writing + limit +
                 "Writing 1 samples: .\n" + done},
        {"no sample slot, after the pattern limit", programs_past_limit.end_of_track(0), {"-q"},
         samples_needed + limit},
        {"no free channel", chord(song()).end_of_track(0), {},
         analyzing + writing + no_channel + "Writing 1 samples: .\n" + done},
        {"no free channel, -q", chord(song()).end_of_track(0), {"-q"}, no_channel},
        // The pattern limit's lines come as the patterns end, the channels' once they have.
        {"no free channel, then the pattern limit",
         chord(song()).on(kPastLimit, 0, 60, 100).off(24, 0, 60).end_of_track(0), {"-q"}, limit + held + no_channel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (int p = 0; p <= 32; ++p) dir.write("s" + std::to_string(p) + ".raw", testing::ramp(64));
        dir.write("kick.raw", testing::ramp(64));
        dir.write("kervo.cfg", kit);
        c.midi.write(dir.file("song.mid"));
        std::vector<std::string> args = c.options;
        args.push_back("song");
        std::string output = run_interleaved(dir, args);
        if (c.options.empty()) output = output.substr(output.find('\n') + 1);  // the banner
        EXPECT_EQ(output, c.output);
    }
}

// Standard error of a quiet run of `midi` with `config` (where the later of
// two maxchan lines wins).
std::string run_song(const TempDir& dir, const MidiBuilder& midi, const std::string& config) {
    dir.write("kervo.cfg", config);
    midi.write(dir.file("song.mid"));
    const auto result = run_in(dir.path(), {"kervo", "-q", "song"});
    EXPECT_EQ(result.code, 0);
    return result.err;
}

// Notes without a channel are counted with or without -s, and the maxchan the
// warning names keeps every one of them: with it the song runs without a word.
TEST(LostNotes, NotesWithoutAChannelNameWhatKeepsThem) {
    // `count` notes at tick 0, a row long, and one more row later that fits anywhere.
    const auto chord = [](int count) {
        MidiBuilder midi;
        midi.format(0).division(96).track();
        for (int k = 0; k < count; ++k) midi.on(0, 0, 40 + k, 100);
        for (int k = 0; k < count; ++k) midi.off(k == 0 ? 24 : 0, 0, 40 + k);
        return midi.on(24, 0, 60, 100).off(24, 0, 60).end_of_track(0);
    };
    const std::string line = "kervo: Warning -- The song plays up to ";
    const std::string five = "5 notes at once, the module has 4 channels: 1 note left out; a \"maxchan 5\" line keeps "
                             "them all";
    const std::string smartchan = "; a \"smartchan\" line lets the notes that matter least give way";
    struct Case {
        int notes;
        std::string config;
        std::string err;
        int keeping = 0;  // the maxchan the line names as keeping them all
    };
    const Case cases[] = {
        {4, "", ""},
        {5, "", line + five + smartchan + "\n", 5},
        {5, "smartchan\n", line + five + "\n", 5},
        // Every format holds 32 channels: XM is not named.
        {5, "modfmt 3\n", line + five + smartchan + "\n", 5},
        {2, "maxchan 1\n", line + "2 notes at once, the module has 1 channel: 1 note left out; a \"maxchan 2\" line "
                                  "keeps them all" + smartchan + "\n", 2},
        // 26 notes each take the channel of a note of their own row: overwritten, counted as lost.
        {34, "maxchan 8\n",
         line + "34 notes at once, the module has 8 channels: 26 notes left out; a module has at most 32 channels "
                "(\"maxchan 32\")" + smartchan + "\n"},
        {34, "maxchan 32\nsmartchan\n", line + "34 notes at once, the module has 32 channels: 2 notes left out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.notes) + " notes, " + c.config);
        TempDir dir;
        dir.write("piano.raw", testing::ramp(64));
        const std::string kit = "def piano.raw\nsample piano.raw C2\n" + c.config;
        EXPECT_EQ(run_song(dir, chord(c.notes), kit), c.err);
        if (c.keeping != 0) {
            EXPECT_EQ(run_song(dir, chord(c.notes), kit + "maxchan " + std::to_string(c.keeping) + "\n"), "");
        }
    }
}

// The sample limit names XM where an XM module of the same configuration
// holds the song's instruments: one for each program list and drum sample,
// however many samples a list has; where XM holds them, it loses no note.
TEST(LostNotes, SampleLimitNamesXmWhereItHoldsTheSong) {
    struct Case {
        const char* what;
        int programs;       // programs 0.. with a list of one sample each
        int list_samples;   // program 0 instead: one list of this many samples
        int drums;          // drum keys 35.. with a sample each
        std::string err;
    };
    const std::string needs = "kervo: Warning -- The song needs ";
    const std::string share = " notes left out; share samples with ditto lines or use fewer programs";
    const auto xm = [](int instruments) {
        return "; XM holds 128 instruments, of which the song needs " + std::to_string(instruments) +
               " (a \"modfmt 3\" line, or a kit from kervo-kit --format=xm)\n";
    };
    const Case cases[] = {
        {"a program each", 33, 0, 0, needs + "33 samples, a module holds 31: 2" + share + xm(33)},
        {"programs and drums", 30, 0, 3, needs + "33 samples, a module holds 31: 2" + share + xm(33)},
        {"one list", 0, 33, 0, needs + "33 samples, a module holds 31: 2" + share + xm(1)},
        {"more than XM holds", 128, 0, 3, needs + "131 samples, a module holds 31: 100" + share + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string kit;
        MidiBuilder midi;
        midi.format(0).division(96).track();
        const auto sample = [&](const std::string& name, int base_note) {
            dir.write(name, testing::ramp(64));
            kit += "sample " + name + " " + note_name(base_note) + "\n";
        };
        // Needed by every configuration; no note of these songs plays it.
        sample("default.raw", 60);
        kit += "def default.raw\n";
        for (int p = 0; p < c.programs; ++p) {
            sample("p" + std::to_string(p) + ".raw", 60);
            kit += std::to_string(p) + " p" + std::to_string(p) + ".raw\n";
            midi.program(0, 0, p).on(0, 0, 60, 100).off(24, 0, 60);
        }
        if (c.list_samples != 0) {
            std::string list = "0";
            for (int k = 0; k < c.list_samples; ++k) {
                sample("l" + std::to_string(k) + ".raw", 40 + k);
                list += " l" + std::to_string(k) + ".raw";
                midi.on(0, 0, 40 + k, 100).off(24, 0, 40 + k);
            }
            kit += list + "\n";
        }
        for (int d = 0; d < c.drums; ++d) {
            sample("d" + std::to_string(d) + ".raw", 60);
            kit += "d" + std::to_string(35 + d) + " d" + std::to_string(d) + ".raw\n";
            midi.on(0, 9, 35 + d, 100).off(24, 9, 35 + d);
        }
        midi.end_of_track(0);
        EXPECT_EQ(run_song(dir, midi, kit), c.err);
        if (c.err.find("XM holds") != std::string::npos) {
            EXPECT_EQ(run_song(dir, midi, kit + "modfmt 3\n").find("left out"), std::string::npos);
        }
    }
}

// A song longer than the patterns hold, with a tempo change: notes at ticks 0,
// 200000 and 300000 and its end at `end_tick`, 96 ticks per quarter note.
MidiBuilder long_song(uint32_t end_tick) {
    return MidiBuilder()
        .format(0)
        .division(96)
        .track()
        .on(0, 0, 60, 100)
        .off(96, 0, 60)
        .tempo(96000 - 96, 250000)
        .on(200000 - 96000, 0, 60, 100)
        .off(96, 0, 60)
        .on(300000 - 200096, 0, 60, 100)
        .off(96, 0, 60)
        .end_of_track(end_tick - 300096);
}

// The advice is exact: the -f value it names holds the song, and at the tick
// where that value's rows no longer do, it names the next coarser one.
TEST(LostNotes, PatternLimitNamesTheFractionThatHoldsTheWholeSong) {
    const std::string limit = "kervo: Warning -- Pattern limit 128 reached. Aborting!\n";
    // 500000 microseconds a quarter for 96000 ticks, then 250000: the module's
    // 8192 rows of 24 ticks hold 12:41 of the song.
    const std::string held = "kervo: Warning -- The module holds 12:41 of ";
    struct Case {
        uint32_t end_tick;
        std::string lines;
        std::vector<std::string> options;
        std::string err;
    };
    const std::string xm = "; XM's 256 patterns (a \"modfmt 3\" line) hold all of it\n";
    const Case cases[] = {
        // Rows of 48 ticks (-f8) hold up to tick 8192 * 48 - 24 - 1.
        {393191, "", {}, limit + held + "21:13: 2 notes left out; -f8 holds all of it" + xm},
        {393192, "", {}, limit + held + "21:13: 2 notes left out; -f4t holds all of it" + xm},
        {393191, "", {"-f8"}, ""},
        // No coarser fraction to measure.
        {393191, "", {"-f2"}, ""},
        {393192, "", {"-f8"}, limit},
        {393192, "", {"-f4t"}, ""},
        // The configuration's fract line wins over -f: the advice names it.
        {393191, "fract 16\n", {"-f4"},
         limit + held + "21:13: 2 notes left out; a \"fract 8\" line holds all of it" + xm},
        // XM's 16384 rows of 24 ticks hold up to tick 16384 * 24 - 12 - 1.
        {393203, "", {}, limit + held + "21:13: 2 notes left out; -f4t holds all of it" + xm},
        {393204, "", {}, limit + held + "21:13: 2 notes left out; -f4t holds all of it\n"},

        // Even rows of half notes (192 ticks) take more than 8192 rows.
        {2000000, "", {}, limit + held + "90:58: 2 notes left out; no quantize fraction holds all of it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.end_tick) + " " + c.lines + (c.options.empty() ? "" : c.options[0]));
        TempDir dir;
        dir.write("piano.raw", testing::ramp(64));
        dir.write("kervo.cfg", "def piano.raw\nsample piano.raw C2\n" + c.lines);
        long_song(c.end_tick).write(dir.file("song.mid"));
        std::vector<std::string> args{"kervo", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("song");
        const auto result = run_in(dir.path(), args);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.err, c.err);
    }
}

// Of the fractions that hold the song, the advice names the one that starts
// its notes nearest their times: with note delays a note starts on the tracker
// tick nearest its note-on, so straight sixteenths start on time with rows of
// eighths (6 ticks of 8 MIDI ticks each) and off with eighth triplets; without
// delays a note starts with its row, and the rows of eighth triplets lie
// nearer them on average (8 ticks off against 12).
TEST(LostNotes, PatternLimitNamesTheFractionThatStartsTheNotesNearestTheirTimes) {
    // Eight beats of notes `step` ticks apart at 96 ticks a quarter note, then
    // one at tick 250000: past the module's 8192 rows of sixteenths, within
    // those of eighth triplets.
    const auto song = [](uint32_t step) {
        MidiBuilder midi;
        midi.format(0).division(96).track();
        uint32_t at = 0;
        for (uint32_t tick = 0; tick < 8 * 96; tick += step) {
            midi.on(tick - at, 0, 60, 100).off(step / 2, 0, 60);
            at = tick + step / 2;
        }
        return midi.on(250000 - at, 0, 60, 100).off(24, 0, 60).end_of_track(0);
    };
    const auto mean_start_error = [](const std::string& out) {
        const std::string label = " Note start error after delays: mean ";
        const auto at = out.find(label);
        return at == std::string::npos ? -1.0 : std::stod(out.substr(at + label.size()));
    };
    struct Case {
        const char* what;
        uint32_t step;
        bool delay;
        const char* named;
        const char* other;  // a fraction that holds the song too, with a larger error
    };
    const Case cases[] = {
        {"sixteenths, delays", 24, true, "8", "8t"},
        {"sixteenths", 24, false, "8t", "8"},
        {"eighth triplets, delays", 32, true, "8t", "4"},
        {"eighth triplets", 32, false, "8t", "8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("piano.raw", testing::ramp(64));
        dir.write("kervo.cfg", std::string("def piano.raw\nsample piano.raw C2\n") + (c.delay ? "delay\n" : ""));
        song(c.step).write(dir.file("song.mid"));
        const auto result = run_in(dir.path(), {"kervo", "-q", "song"});
        EXPECT_EQ(result.code, 0);
        EXPECT_NE(result.err.find(std::string("; -f") + c.named + " holds all of it"), std::string::npos) << result.err;
        if (!c.delay) continue;
        // The module's own measure agrees.
        const auto named = run_in(dir.path(), {"kervo", "-q", "-s", std::string("-f") + c.named, "song"});
        const auto other = run_in(dir.path(), {"kervo", "-q", "-s", std::string("-f") + c.other, "song"});
        EXPECT_EQ(named.err, "");
        EXPECT_EQ(other.err, "");
        EXPECT_LT(mean_start_error(named.out), mean_start_error(other.out)) << named.out << other.out;
    }
}

// With `delay`, -s tells how far notes start from their note-ons; without it,
// -s prints what it always has.
TEST(LostNotes, StatisticsWithDelayTellTheStartError) {
    // 24-tick rows at 480 rows a minute: speed 6 at 120 BPM, ticks of 20.8 ms.
    // The second note-on lies 6 MIDI ticks (31.25 ms) into its row; its note
    // delay of 2 tracker ticks starts it 41.7 ms in, 10.4 ms late.
    const auto song = MidiBuilder()
                          .format(0)
                          .division(96)
                          .track()
                          .on(0, 0, 60, 100)
                          .off(24, 0, 60)
                          .on(6, 0, 62, 100)
                          .off(42, 0, 62)
                          .end_of_track(0);
    const std::string plain = " Ticks to quantize: 24\n Number of tracks: 1\n Maximum quantize error: 1\n"
                              " Number of times it occurred: 1\n Number of times quantize error > 2 occurred: 0\n"
                              " Number of pitch conversions out of range: 0\n Number of dropped notes: 0\n";
    for (const bool delay : {false, true}) {
        SCOPED_TRACE(delay);
        TempDir dir;
        dir.write("piano.raw", testing::ramp(64));
        dir.write("kervo.cfg", std::string("def piano.raw\nsample piano.raw C2\n") + (delay ? "delay\n" : ""));
        song.write(dir.file("song.mid"));
        const auto result = run_in(dir.path(), {"kervo", "-q", "-s", "song"});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.out,
                  plain + (delay ? " Note start error after delays: mean 5.2 ms, largest 10.4 ms\n" : ""));
    }
}

}  // namespace
}  // namespace kervo
