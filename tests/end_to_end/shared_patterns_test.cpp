// `reuse`: a song that repeats itself, converted with and without the keyword
// by the real run, then loaded and rendered by libopenmpt, libmikmod and xmp.
// Each player must play the module with shared patterns sample for sample as
// it plays the one that stores every copy, while the file stores fewer
// patterns.

#include <gtest/gtest.h>

#include <algorithm>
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

// 96 ticks a quarter: rows of 24 ticks, a pattern of 64 rows is 1536 ticks.
constexpr uint32_t kRowTicks = 24;
constexpr uint32_t kPatternTicks = 64 * kRowTicks;

// A riff of a pattern's length (a tune and a bass line of notes of several
// velocities, and drums), four times, then a pattern of other notes, then the
// riff twice again: the patterns after the first repeat one another.
MidiBuilder repeating_song() {
    struct Note {
        uint32_t tick;
        int channel;
        int key;
        int velocity;
        uint32_t length;
    };
    std::vector<Note> notes;
    const auto riff = [&](uint32_t start) {
        const int tune[] = {60, 64, 67, 72, 71, 67, 64, 62};
        for (int i = 0; i < 16; ++i) {
            const uint32_t at = start + static_cast<uint32_t>(i) * 4 * kRowTicks;
            notes.push_back({at, 0, tune[i % 8], 40 + 5 * (i % 8), 3 * kRowTicks});
            if (i % 4 == 0) notes.push_back({at, 1, 36 + (i / 4) * 5, 100, 14 * kRowTicks});
            notes.push_back({at, 9, i % 2 == 0 ? 36 : 38, 110, kRowTicks});
        }
    };
    for (uint32_t p = 0; p < 4; ++p) riff(p * kPatternTicks);
    for (int i = 0; i < 32; ++i)
        notes.push_back({4 * kPatternTicks + static_cast<uint32_t>(i) * 2 * kRowTicks, 0, 72 - i % 12, 90, kRowTicks});
    for (uint32_t p = 5; p < 7; ++p) riff(p * kPatternTicks);

    // Note-ons and note-offs in time order, the offs first within a tick.
    struct Event {
        uint32_t tick;
        bool on;
        const Note* note;
    };
    std::vector<Event> events;
    for (const Note& n : notes) {
        events.push_back({n.tick, true, &n});
        events.push_back({n.tick + n.length, false, &n});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
    });
    MidiBuilder midi;
    midi.format(0).division(96).track().program(0, 0, 0).program(0, 1, 33);
    uint32_t now = 0;
    for (const Event& e : events) {
        if (e.on) midi.on(e.tick - now, e.note->channel, e.note->key, e.note->velocity);
        else midi.off(e.tick - now, e.note->channel, e.note->key);
        now = e.tick;
    }
    midi.end_of_track(0);
    return midi;
}


struct Module {
    std::string path;
    std::vector<uint8_t> bytes;
};

// Six channels, more than the song plays at once, so that no note gives way.
Module convert(const TempDir& dir, int modfmt, bool reuse) {
    const std::string name = std::string(reuse ? "shared" : "plain") + std::to_string(modfmt);
    dir.write(name + ".cfg", "def tone.raw\n33 bass.raw\nd36 kick.raw C2\nd38 snare.raw C2\n"
                             "sample tone.raw C2 0 128\nsample bass.raw C1 0 64\nsample kick.raw C2\n"
                             "sample snare.raw C2\nmaxchan 6\nexpression\ndelay\nmodfmt " +
                                 std::to_string(modfmt) + "\n" + (reuse ? "reuse\n" : ""));
    const auto result =
        testing::run_in(dir.path(),
                        {"kervo", "-q", "-c" + name + ".cfg", "song", name + "." + module_extension(modfmt)});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    Module module{dir.file(name + "." + module_extension(modfmt)), {}};
    module.bytes = testing::read_file(module.path);
    return module;
}

int peak(const std::vector<int16_t>& audio) {
    int most = 0;
    for (const int16_t s : audio) most = std::max(most, std::abs(static_cast<int>(s)));
    return most;
}

// The whole song lasts 7 patterns of 64 rows of 125 ms: 56 s.
constexpr double kSongSeconds = 60.0;

class SharedPatterns : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        dir_.write("tone.raw", testing::sine_bytes(256, 32));
        dir_.write("bass.raw", testing::sine_bytes(128, 64));
        dir_.write("kick.raw", testing::sine_bytes(2000, 100));
        dir_.write("snare.raw", testing::sine_bytes(1500, 7));
        repeating_song().write(dir_.file("song.mid"));
        plain_ = convert(dir_, GetParam(), false);
        shared_ = convert(dir_, GetParam(), true);
        ASSERT_FALSE(plain_.bytes.empty());
        ASSERT_LT(shared_.bytes.size(), plain_.bytes.size());
    }

    TempDir dir_;
    Module plain_;
    Module shared_;
};

TEST_P(SharedPatterns, LibopenmptPlaysFewerPatternsTheSame) {
    if (!testing::kHaveOpenmpt) GTEST_SKIP() << "libopenmpt is missing: install the Debian package libopenmpt-dev";
#ifdef KERVO_HAVE_OPENMPT
    testing::OpenmptModule plain(plain_.bytes);
    testing::OpenmptModule shared(shared_.bytes);
    ASSERT_TRUE(plain.loaded());
    ASSERT_TRUE(shared.loaded());
    EXPECT_EQ(plain.orders(), 7);
    EXPECT_EQ(plain.patterns(), 7);
    EXPECT_EQ(shared.orders(), plain.orders());
    // At least the riff's copies in the middle are gone.
    EXPECT_LE(shared.patterns(), 5);
    EXPECT_EQ(shared.duration_seconds(), plain.duration_seconds());
    const auto audio = plain.render_exact(kSongSeconds);
    EXPECT_GT(audio.size(), 50u * 44100);
    EXPECT_GT(*std::max_element(audio.begin(), audio.end()), 0.05f);
    EXPECT_TRUE(shared.render_exact(kSongSeconds) == audio);
#endif
}

TEST_P(SharedPatterns, LibmikmodPlaysThemTheSame) {
    if (!testing::kHaveMikmod) GTEST_SKIP() << "libmikmod is missing: install the Debian package libmikmod-dev";
#ifdef KERVO_HAVE_MIKMOD
    std::vector<int16_t> audio[2];
    for (const Module* m : {&plain_, &shared_}) {
        testing::MikmodModule module(m->bytes);
        ASSERT_TRUE(module.loaded());
        EXPECT_EQ(module.orders(), 7);
        audio[m == &shared_] = module.render(kSongSeconds);
    }
    EXPECT_GT(audio[0].size(), 50u * 44100);
    EXPECT_GT(peak(audio[0]), 1000);
    EXPECT_TRUE(audio[1] == audio[0]);
#endif
}

TEST_P(SharedPatterns, XmpPlaysThemTheSame) {
    if (!testing::have_xmp()) GTEST_SKIP() << "xmp is missing: install the Debian package xmp";
    const auto verdict = testing::ask_xmp(shared_.path);
    ASSERT_TRUE(verdict.ran) << verdict.output;
    EXPECT_TRUE(verdict.loaded) << verdict.output;
    const auto audio = testing::render_with_xmp(plain_.path, kSongSeconds);
    EXPECT_GT(audio.size(), 50u * 44100);
    EXPECT_GT(peak(audio), 1000);
    EXPECT_TRUE(testing::render_with_xmp(shared_.path, kSongSeconds) == audio);
}

// A waltz: a phrase of four bars of 3/4 (48 rows of sixteenths), eight times.
MidiBuilder waltz() {
    MidiBuilder midi;
    midi.format(0).division(96).track().meta(0, 0x58, {3, 2, 24, 8});
    const int tune[] = {67, 64, 64, 65, 62, 62, 60, 64, 67, 67, 72, 71};
    uint32_t now = 0;
    for (uint32_t phrase = 0; phrase < 8; ++phrase) {
        for (uint32_t beat = 0; beat < 12; ++beat) {
            const uint32_t at = (phrase * 48 + beat * 4) * kRowTicks;
            midi.on(at - now, 0, tune[beat], 90 + static_cast<int>(beat % 3) * 10).on(0, 9, beat % 3 == 0 ? 36 : 42, 100);
            midi.off(3 * kRowTicks, 0, tune[beat]).off(0, 9, beat % 3 == 0 ? 36 : 42);
            now = at + 3 * kRowTicks;
        }
    }
    midi.end_of_track(kRowTicks);
    return midi;
}

// With `reuse` an XM's patterns hold four bars of the waltz, so its repeats
// are equal patterns where 64-row patterns cross its phrases; the rows play
// in the same order at the same time, so libopenmpt renders both modules
// alike.
TEST(SharedPatterns, XmPatternsHoldWholeBars) {
    if (!testing::kHaveOpenmpt) GTEST_SKIP() << "libopenmpt is missing: install the Debian package libopenmpt-dev";
#ifdef KERVO_HAVE_OPENMPT
    TempDir dir;
    dir.write("tone.raw", testing::sine_bytes(256, 32));
    dir.write("bass.raw", testing::sine_bytes(128, 64));
    dir.write("kick.raw", testing::sine_bytes(2000, 100));
    dir.write("snare.raw", testing::sine_bytes(1500, 7));
    dir.write("hat.raw", testing::sine_bytes(500, 5));
    waltz().write(dir.file("song.mid"));
    std::vector<uint8_t> bytes[2];
    for (const bool reuse : {false, true}) {
        const std::string name = reuse ? "bars" : "plain";
        dir.write(name + ".cfg", "def tone.raw\nd36 kick.raw C2\nd42 hat.raw C2\nsample tone.raw C2 0 128\n"
                                 "sample kick.raw C2\nsample hat.raw C2\nmaxchan 4\nmodfmt 3\n" +
                                     std::string(reuse ? "reuse\n" : ""));
        const auto result = testing::run_in(dir.path(), {"kervo", "-q", "-c" + name + ".cfg", "song", name + ".xm"});
        ASSERT_EQ(result.code, 0) << result.err;
        bytes[reuse] = testing::read_file(dir.file(name + ".xm"));
    }
    testing::OpenmptModule plain(bytes[0]);
    testing::OpenmptModule bars(bytes[1]);
    ASSERT_TRUE(plain.loaded());
    ASSERT_TRUE(bars.loaded());
    // The generator's 7 patterns of 64 rows (the song's 385 rows and the rest
    // of the last pattern) are 9 of 48 and the 16 rows left over.
    EXPECT_EQ(plain.orders(), 7);
    ASSERT_EQ(bars.orders(), 10);
    for (int order = 0; order < 9; ++order) EXPECT_EQ(bars.pattern_rows(bars.order_pattern(order)), 48);
    EXPECT_EQ(bars.pattern_rows(bars.order_pattern(9)), 16);
    // The first phrase sets the tempo; the other seven are one pattern; then
    // the song's end row and the rows after it.
    EXPECT_EQ(bars.patterns(), 4);
    for (int order = 2; order < 8; ++order) EXPECT_EQ(bars.order_pattern(order), bars.order_pattern(1));
    EXPECT_DOUBLE_EQ(bars.duration_seconds(), plain.duration_seconds());
    const auto audio = plain.render_exact(60.0);
    EXPECT_GT(audio.size(), 40u * 44100);
    EXPECT_TRUE(bars.render_exact(60.0) == audio);
#endif
}

INSTANTIATE_TEST_SUITE_P(Formats, SharedPatterns, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(module_extension(info.param));
                         });

}  // namespace
}  // namespace kervo
