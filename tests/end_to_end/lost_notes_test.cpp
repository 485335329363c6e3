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
        "ditto lines or use fewer programs\n";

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
    const Case cases[] = {
        // Rows of 48 ticks (-f8) hold up to tick 8192 * 48 - 24 - 1.
        {393191, "", {}, limit + held + "21:13: 2 notes left out; -f8 holds all of it\n"},
        {393192, "", {}, limit + held + "21:13: 2 notes left out; -f4t holds all of it\n"},
        {393191, "", {"-f8"}, ""},
        {393192, "", {"-f8"}, limit},
        {393192, "", {"-f4t"}, ""},
        // The configuration's fract line wins over -f: the advice names it.
        {393191, "fract 16\n", {"-f4"}, limit + held + "21:13: 2 notes left out; a \"fract 8\" line holds all of it\n"},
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
