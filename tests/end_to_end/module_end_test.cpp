// `loop`: the module ends where the song ends, so that it lasts as long as
// the song within a row and, played again, starts again at once. Small songs
// converted by the real run, loaded and played by libopenmpt, libmikmod and
// xmp in all three formats.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "end_to_end/players.h"
#include "end_to_end/stereo.h"
#include "support/midi_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::module_extension;
using testing::MidiBuilder;
using testing::TempDir;

// 96 ticks a quarter at MIDI's default tempo, rows of sixteenths: 125 ms a
// row, which speed 6 at BPM 120 plays exactly, so the module's clock is the
// song's and only the rows count.
constexpr uint32_t kRowTicks = 24;
constexpr double kRowSeconds = 0.125;

// Notes every 8 rows from row 8, 4 rows long, on two channels, up to row
// 88; with `held`, a last note from row 96 held to the end of the track,
// `end_ticks` in.
void add_notes(MidiBuilder& midi, uint32_t end_ticks, bool held) {
    uint32_t now = 0;
    for (uint32_t row = 8; row <= 88; row += 8) {
        midi.on(row * kRowTicks - now, 0, 60 + static_cast<int>(row % 12), 100).on(0, 1, 48, 90);
        midi.off(4 * kRowTicks, 0, 60 + static_cast<int>(row % 12)).off(0, 1, 48);
        now = row * kRowTicks + 4 * kRowTicks;
    }
    if (held) {
        midi.on(96 * kRowTicks - now, 0, 67, 100).off(end_ticks - 96 * kRowTicks, 0, 67);
        now = end_ticks;
    }
    midi.end_of_track(end_ticks - now);
}

MidiBuilder song(uint32_t end_ticks, bool held = false) {
    MidiBuilder midi;
    midi.format(0).division(96).track();
    add_notes(midi, end_ticks, held);
    return midi;
}


struct Converted {
    std::string path;
    std::vector<uint8_t> bytes;
};

Converted convert(const TempDir& dir, const std::string& name, uint32_t end_ticks, int modfmt,
                  const std::string& lines, bool held = false) {
    song(end_ticks, held).write(dir.file(name + ".mid"));
    dir.write(name + ".cfg", "def tone.raw\nsample tone.raw C2 0 128\nmaxchan 4\nmodfmt " + std::to_string(modfmt) +
                                 "\n" + lines);
    const std::string out = name + "." + module_extension(modfmt);
    const auto result = testing::run_in(dir.path(), {"kervo", "-q", "-c" + name + ".cfg", name, out});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return {dir.file(out), testing::read_file(dir.file(out))};
}

// Song lengths: within the second pattern, on its last row, and a few ticks
// into a fourth, past a pattern that ends exactly.
struct Length {
    uint32_t ticks;
    int patterns;
    int padded_patterns;  // without `loop`: the generator's end row may start one more
};
const Length kLengths[] = {{100 * kRowTicks + 10, 2, 2}, {128 * kRowTicks, 2, 3}, {192 * kRowTicks + 3, 4, 4}};

class ModuleEnd : public ::testing::TestWithParam<int> {};

TEST_P(ModuleEnd, LastsAsLongAsTheSongInEveryPlayer) {
    const int modfmt = GetParam();
    for (const Length& length : kLengths) {
        SCOPED_TRACE(length.ticks);
        TempDir dir;
        dir.write("tone.raw", testing::sine_bytes(256, 32));
        const double song_seconds = length.ticks / 96.0 * 0.5;
        const Converted plain = convert(dir, "plain", length.ticks, modfmt, "");
        const Converted looped = convert(dir, "looped", length.ticks, modfmt, "loop\nreuse\n");
#ifdef KERVO_HAVE_OPENMPT
        {
            testing::OpenmptModule padded(plain.bytes);
            testing::OpenmptModule module(looped.bytes);
            ASSERT_TRUE(module.loaded());
            EXPECT_EQ(module.orders(), length.patterns);
            EXPECT_DOUBLE_EQ(padded.duration_seconds(), length.padded_patterns * 64 * kRowSeconds);
            // The row that holds the song's last tick is the module's last.
            EXPECT_GE(module.duration_seconds(), song_seconds - 1e-9);
            EXPECT_LT(module.duration_seconds(), song_seconds + kRowSeconds);
        }
#endif
#ifdef KERVO_HAVE_MIKMOD
        {
            testing::MikmodModule module(looped.bytes);
            ASSERT_TRUE(module.loaded());
            // It renders in blocks of 0.1 s.
            const double seconds = static_cast<double>(module.render(60.0).size()) / 44100.0;
            EXPECT_GE(seconds, song_seconds - 1e-9);
            EXPECT_LT(seconds, song_seconds + kRowSeconds + 0.1);
        }
#endif
        if (testing::have_xmp()) {
            const auto verdict = testing::ask_xmp(looped.path);
            EXPECT_TRUE(verdict.loaded) << verdict.output;
            const double seconds = static_cast<double>(testing::render_with_xmp(looped.path, 60.0).size()) / 44100.0;
            EXPECT_GE(seconds, song_seconds - 0.05);
            EXPECT_LT(seconds, song_seconds + kRowSeconds + 0.05);
        }
    }
}

// Played twice, the module starts its second time through as soon as the
// song is over: its first notes, at row 8, sound again a second after the
// song's end, where without `loop` the padded pattern is still silent. A note
// held to the song's end stops with it, though its cut would have come a row
// after the module's last.
TEST_P(ModuleEnd, PlaysAgainFromTheStartRightAfterTheSong) {
    if (!testing::kHaveOpenmpt) GTEST_SKIP() << "libopenmpt is missing: install the Debian package libopenmpt-dev";
#ifdef KERVO_HAVE_OPENMPT
    TempDir dir;
    dir.write("tone.raw", testing::sine_bytes(256, 32));
    const auto level = [](const std::vector<int16_t>& audio, double from, double to) {
        int most = 0;
        for (auto i = static_cast<std::size_t>(from * 44100); i < static_cast<std::size_t>(to * 44100) && i < audio.size(); ++i)
            most = std::max(most, std::abs(static_cast<int>(audio[i])));
        return most;
    };
    struct Case {
        uint32_t ticks;
        bool held;
        bool loop;
    };
    const Case cases[] = {{100 * kRowTicks + 10, false, false}, {100 * kRowTicks + 10, false, true},
                          {128 * kRowTicks, true, true}, {100 * kRowTicks + 20, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ticks) + (c.held ? " held" : "") + (c.loop ? " loop" : ""));
        const std::string name = std::string(c.loop ? "looped" : "plain") + std::to_string(c.ticks);
        testing::OpenmptModule module(
            convert(dir, name, c.ticks, GetParam(), c.loop ? "loop\n" : "", c.held).bytes);
        ASSERT_TRUE(module.loaded());
        module.repeat(1);
        const auto audio = module.render(2 * 128 * kRowSeconds);
        // The module's end: the end of the row that holds the song's last tick.
        const double end = std::ceil(c.ticks / static_cast<double>(kRowTicks)) * kRowSeconds;
        EXPECT_EQ(level(audio, end - 0.3, end - 0.05) > 3000, c.held);
        EXPECT_LT(level(audio, end + 0.02, end + 0.9), 300);
        EXPECT_EQ(level(audio, end + 1.02, end + 1.1) > 3000, c.loop);
    }
#endif
}

// The song of `song(100 * kRowTicks + 10)` with loop marks at rows 24 and
// 72 (ticks 576 and 1728): each kind of mark a real file carries.
struct Marks {
    const char* what;
    bool controller;          // controller 111 at row 24
    const char* start_text;   // a marker at row 24
    const char* end_text;     // a marker at row 72
    uint32_t start_row, end_row;
};
const Marks kMarks[] = {
    {"controller 111", true, nullptr, nullptr, 24, 100},
    {"both markers", false, "loopStart", "LOOPEND", 24, 71},
    {"loop end only", false, nullptr, "loopEnd", 0, 71},
    {"loop start only", false, "loopstart", nullptr, 24, 100},
};

MidiBuilder marked_song(const Marks& marks) {
    MidiBuilder midi;
    midi.format(1).division(96).track();
    const auto text = [](const char* t) { return std::vector<uint8_t>(t, t + std::string(t).size()); };
    uint32_t now = 0;
    if (marks.controller) {
        midi.controller(24 * kRowTicks, 0, 111, 0);
        now = 24 * kRowTicks;
    }
    if (marks.start_text != nullptr) {
        midi.meta(24 * kRowTicks - now, 6, text(marks.start_text));
        now = 24 * kRowTicks;
    }
    if (marks.end_text != nullptr) {
        midi.meta(72 * kRowTicks - now, 6, text(marks.end_text));
        now = 72 * kRowTicks;
    }
    midi.end_of_track(0);
    // The notes on a track of their own, as song() writes them.
    midi.track();
    add_notes(midi, 100 * kRowTicks + 10, false);
    return midi;
}

class LoopMarks : public ::testing::TestWithParam<int> {};

// The module loops where the song's marks say: one time through lasts to the
// loop's end, and played again it goes on at the loop's start, whose notes
// (a note starts at row 24) sound again right after the end. All three
// players load it.
TEST_P(LoopMarks, ModuleLoopsWhereTheSongSays) {
    const int modfmt = GetParam();
    for (const Marks& marks : kMarks) {
        SCOPED_TRACE(marks.what);
        TempDir dir;
        dir.write("tone.raw", testing::sine_bytes(256, 32));
        marked_song(marks).write(dir.file("song.mid"));
        dir.write("kervo.cfg", "def tone.raw\nsample tone.raw C2 0 128\nmaxchan 4\nloop\nmodfmt " +
                                   std::to_string(modfmt) + "\n");
        const std::string out = std::string("song.") + module_extension(modfmt);
        const auto result = testing::run_in(dir.path(), {"kervo", "-q", "song", out});
        ASSERT_EQ(result.code, 0) << result.err;
        const std::vector<uint8_t> bytes = testing::read_file(dir.file(out));
        const double end = (marks.end_row + 1) * kRowSeconds;
        const double loop = (marks.end_row + 1 - marks.start_row) * kRowSeconds;
#ifdef KERVO_HAVE_OPENMPT
        {
            testing::OpenmptModule module(bytes);
            ASSERT_TRUE(module.loaded());
            EXPECT_DOUBLE_EQ(module.duration_seconds(), end);
            // The loop's start begins an order of its own.
            const auto patterns = [](uint32_t rows) { return static_cast<int>((rows + 63) / 64); };
            EXPECT_EQ(module.orders(), patterns(marks.start_row) + patterns(marks.end_row + 1 - marks.start_row));
            module.repeat(1);
            const auto audio = module.render(60.0);
            // libopenmpt renders a little of the next row after its last.
            EXPECT_NEAR(static_cast<double>(audio.size()) / 44100.0, end + loop, kRowSeconds);
            const auto level = [&](double from, double to) {
                int most = 0;
                for (auto i = static_cast<std::size_t>(from * 44100); i < static_cast<std::size_t>(to * 44100) && i < audio.size(); ++i)
                    most = std::max(most, std::abs(static_cast<int>(audio[i])));
                return most;
            };
            // The last notes before the end stopped half a second earlier.
            EXPECT_LT(level(end - 0.4, end - 0.05), 300);
            // Right after the end: the loop start's note (at row 24), or the
            // silent first rows when the loop starts at the beginning.
            EXPECT_EQ(level(end + 0.01, end + 0.1) > 3000, marks.start_row == 24);
        }
#endif
#ifdef KERVO_HAVE_MIKMOD
        {
            // libmikmod, told not to loop, stops in the row of the jump back;
            // it renders in blocks of 0.1 s.
            testing::MikmodModule module(bytes);
            ASSERT_TRUE(module.loaded());
            const double seconds = static_cast<double>(module.render(60.0).size()) / 44100.0;
            EXPECT_NEAR(seconds, end, kRowSeconds + 0.1);
        }
#endif
        if (testing::have_xmp()) {
            const std::string path = dir.file(out);
            EXPECT_TRUE(testing::ask_xmp(path).loaded);
            const double seconds = static_cast<double>(testing::render_with_xmp(path, 60.0).size()) / 44100.0;
            EXPECT_NEAR(seconds, end, 0.05);
        }
    }
}

// A song whose tempo changes within its loop: from `first` to `second`
// microseconds a quarter at row 48, between a loop start at row 24 (or the
// song's start) and a loop end at row 72.
struct TempoLoop {
    const char* what;
    bool start_mark;
    uint32_t first, second;
    const char* lines;
};
const TempoLoop kTempoLoops[] = {
    // 125 ms rows, then 50 ms: speed 6 cannot play them, so speed and BPM change.
    {"loop marks", true, 500000, 200000, "loop\n"},
    {"loop end only", false, 500000, 200000, "loop\n"},
    // 128.985 BPM, which the clock plays alternating between two BPMs.
    {"loop marks, clock", true, 465170, 200000, "loop\nclock\n"},
    {"loop end only, clock", false, 465170, 200000, "loop\nclock\n"},
    // Slower within the loop: the BPM alone changes.
    {"loop marks, slower", true, 500000, 700000, "loop\n"},
};

MidiBuilder tempo_loop_song(const TempoLoop& loop) {
    MidiBuilder midi;
    midi.format(1).division(96).track().tempo(0, loop.first);
    const auto text = [](const char* t) { return std::vector<uint8_t>(t, t + std::string(t).size()); };
    uint32_t now = 0;
    if (loop.start_mark) {
        midi.meta(24 * kRowTicks, 6, text("loopStart"));
        now = 24 * kRowTicks;
    }
    midi.tempo(48 * kRowTicks - now, loop.second).meta(24 * kRowTicks, 6, text("loopEnd")).end_of_track(0);
    midi.track();
    add_notes(midi, 100 * kRowTicks + 10, false);
    return midi;
}

// Where notes start in a rendering, in seconds: a loud sample after 30 ms of
// quiet (a sine passes through quiet samples at each zero crossing, for far
// less).
std::vector<double> note_starts(const std::vector<int16_t>& audio) {
    constexpr std::size_t kQuiet = 44100 * 3 / 100;
    std::vector<double> starts;
    std::size_t quiet = kQuiet;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const int level = std::abs(static_cast<int>(audio[i]));
        if (level <= 1000) {
            ++quiet;
            continue;
        }
        if (quiet >= kQuiet) starts.push_back(static_cast<double>(i) / 44100.0);
        quiet = 0;
    }
    return starts;
}

class LoopTempo : public ::testing::TestWithParam<int> {};

// Played a second time from the loop's start, the loop keeps the tempo it
// had there the first time, not the one in force at its end: each note of
// the second time through starts when it did the first time, counted from
// the loop's start, within a row. All three players load the module.
TEST_P(LoopTempo, SecondTimeThroughKeepsTheLoopStartsTempo) {
    const int modfmt = GetParam();
    for (const TempoLoop& loop : kTempoLoops) {
        SCOPED_TRACE(loop.what);
        TempDir dir;
        dir.write("tone.raw", testing::sine_bytes(256, 32));
        tempo_loop_song(loop).write(dir.file("song.mid"));
        dir.write("kervo.cfg", "def tone.raw\nsample tone.raw C2 0 128\nmaxchan 4\nmodfmt " +
                                   std::to_string(modfmt) + "\n" + loop.lines);
        const std::string out = std::string("song.") + module_extension(modfmt);
        const auto result = testing::run_in(dir.path(), {"kervo", "-q", "song", out});
        ASSERT_EQ(result.code, 0) << result.err;
        const std::vector<uint8_t> bytes = testing::read_file(dir.file(out));
        const double first_row_seconds = loop.first / 1e6 / 4;
        const double start = loop.start_mark ? 24 * first_row_seconds : 0.0;
        const double end = 48 * first_row_seconds + 24 * (loop.second / 1e6 / 4);
#ifdef KERVO_HAVE_OPENMPT
        {
            testing::OpenmptModule module(bytes);
            ASSERT_TRUE(module.loaded());
            // Without `clock` 175 ms rows play at BPM 85, 176.5 ms.
            EXPECT_NEAR(module.duration_seconds(), end, 0.05);
            module.repeat(1);
            const std::vector<double> starts = note_starts(module.render(60.0));
            // The notes of the first time through from the loop's start, and
            // of the second; the loop's end lies 4 rows after a note's end.
            // In MOD libopenmpt sets a new BPM from a row's second tick, so
            // the first time through ends up to a tick before `end`.
            std::vector<double> first, second;
            for (const double t : starts) {
                if (t >= start - 0.01 && t < end - 0.2) first.push_back(t - start);
                if (t >= end - 0.2) second.push_back(t - end);
            }
            ASSERT_GE(first.size(), 5u);
            ASSERT_EQ(second.size(), first.size());
            EXPECT_NEAR(second[0], first[0], 0.05);
            for (std::size_t i = 1; i < first.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_NEAR(second[i] - second[0], first[i] - first[0], 0.05);
            }
        }
#endif
#ifdef KERVO_HAVE_MIKMOD
        {
            testing::MikmodModule module(bytes);
            EXPECT_TRUE(module.loaded());
        }
#endif
        if (testing::have_xmp()) {
            EXPECT_TRUE(testing::ask_xmp(dir.file(out)).loaded);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, LoopTempo, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(module_extension(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Formats, LoopMarks, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(module_extension(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Formats, ModuleEnd, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(module_extension(info.param));
                         });

}  // namespace
}  // namespace kervo
