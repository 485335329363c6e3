// Whole conversions, from MIDI bytes and a configuration to the module file,
// checked byte by byte where the layout is the point and by real players where
// playing is.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "end_to_end/players.h"
#include "base/byte_io.h"
#include "support/midi_builder.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

namespace fs = std::filesystem;
using testing::MidiBuilder;
using testing::read_file;
using testing::run_in;
using testing::TempDir;
using testing::WaveBuilder;

// One quarter note of middle C on the default tempo: 4 rows at 24 ticks per row.
MidiBuilder one_note() {
    MidiBuilder midi;
    midi.format(0).division(96).track().on(0, 0, 60, 100).off(96, 0, 60).end_of_track(0);
    return midi;
}

TEST(Conversion, PrintsEveryPhaseAndWritesTheModule) {
    TempDir dir;
    dir.write("kervo.cfg", std::string("def lead.raw\nsample lead.raw C2\n"));
    dir.write("lead.raw", testing::ramp(256));
    one_note().write(dir.file("song.mid"));

    const auto result = run_in(dir.path(), {"kervo", "song"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "kervo ver 0.3: Converting 'song.mid' to 'song.mod'\n"
              "Analyzing..\n"
              "Writing..\n"
              "Writing 1 samples: .\n"
              "Done.\n");

    const auto bytes = read_file(dir.file("song.mod"));
    ASSERT_EQ(bytes.size(), 1084u + 4 * 256 + 256);
    EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 33), std::string("00: lead.raw\0", 13));
    EXPECT_EQ(get_be16(&bytes[42]), 128);  // 256 bytes = 128 words
    EXPECT_EQ(bytes[950], 1);
    EXPECT_EQ(bytes[951], 127);
    EXPECT_EQ(std::string(bytes.begin() + 1080, bytes.begin() + 1084), "M!K!");
    // Row 0, channel 1: sample 1 at period 428 with the song's tempo as BPM 120
    // (MIDI's default tempo: the speed stays 6). Row 4, channel 1: the note cut.
    const std::vector<uint8_t> row0(bytes.begin() + 1084, bytes.begin() + 1088);
    EXPECT_EQ(row0, std::vector<uint8_t>({0x01, 0xAC, 0x1F, 0x78}));
    const std::vector<uint8_t> row4(bytes.begin() + 1084 + 4 * 16, bytes.begin() + 1084 + 4 * 16 + 4);
    EXPECT_EQ(row4, std::vector<uint8_t>({0x00, 0x00, 0x0C, 0x00}));
    // Raw sample bytes are signed already: copied unchanged into the MOD.
    EXPECT_EQ(bytes[1084 + 1024 + 5], 5);
}

TEST(Conversion, QuietRunOfTheRealProgramPrintsNothing) {
    TempDir dir;
    dir.write("kervo.cfg", std::string("modfmt 2\ndef lead.raw\nsample lead.raw C2\n"));
    dir.write("lead.raw", testing::ramp(64));
    one_note().write(dir.file("song.mid"));
    const std::string command = "cd '" + dir.path().string() + "' && '" KERVO_BINARY "' -q song > out.txt 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir.file("out.txt")).size(), 0u);
    EXPECT_TRUE(fs::exists(dir.file("song.mtm")));
}

// A failure halfway through writing leaves the previous output as it was and no
// temporary file behind: the file size limit makes every write past 512 bytes
// fail, as a full disk would.
TEST(Conversion, FailingWriteKeepsTheExistingOutput) {
    TempDir dir;
    dir.write("kervo.cfg", std::string("def lead.raw\nsample lead.raw C2\n"));
    dir.write("lead.raw", testing::ramp(20000));
    one_note().write(dir.file("song.mid"));
    dir.write("song.mod", testing::earlier_module("the previous module"));

    const std::string command = "cd '" + dir.path().string() +
                                "' && /bin/sh -c \"trap '' XFSZ; ulimit -f 2; exec '" KERVO_BINARY
                                "' -q song\" > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(testing::read_file(dir.file("err.txt")),
              std::vector<uint8_t>({'k', 'e', 'r', 'v', 'o', ':', ' ', 'F', 'i', 'l', 'e', ' ', 't', 'o', 'o', ' ',
                                    'l', 'a', 'r', 'g', 'e', '\n'}));
    EXPECT_EQ(read_file(dir.file("song.mod")), testing::earlier_module("the previous module"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>({"err.txt", "kervo.cfg", "lead.raw", "out.txt", "song.mid", "song.mod"}));
}

TEST(Conversion, OutputOnAFullDeviceFails) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    dir.write("kervo.cfg", std::string("def lead.raw\nsample lead.raw C2\n"));
    dir.write("lead.raw", testing::ramp(20000));
    one_note().write(dir.file("song.mid"));
    fs::create_symlink("/dev/full", dir.path() / "song.mod");

    const auto result = run_in(dir.path(), {"kervo", "-q", "song"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "kervo: No space left on device\n");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "song.mod"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// --- Real players -----------------------------------------------------------

// A square wave of `period` frames, 8-bit unsigned, `frames` long.
std::vector<uint8_t> square_wave(std::size_t frames, std::size_t period) {
    std::vector<uint8_t> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = (i % period) < period / 2 ? 0xC0 : 0x40;
    return out;
}

struct PlayerCase {
    int16_t modfmt;
    int channels;
};

std::string case_name(const PlayerCase& c) {
    return std::string(c.modfmt == 1 ? "mod" : "mtm") + std::to_string(c.channels);
}

// A chord on as many channels as the module has (up to four melodic notes), a
// drum note, and a tempo change: everything the players must read back.
std::string write_song(const TempDir& dir, const PlayerCase& c) {
    std::string config = "modfmt " + std::to_string(c.modfmt) + "\nmaxchan " + std::to_string(c.channels) +
                         "\ndef lead.wav\nsample lead.wav C2 0 500\nd36 kick.raw C2\nsample kick.raw C2\n";
    dir.write("kervo.cfg", config);
    dir.write("lead.wav", WaveBuilder().format(1, 8363, 1, 8).data(square_wave(2000, 32)).bytes());
    std::vector<uint8_t> kick(3000);
    for (std::size_t i = 0; i < kick.size(); ++i) kick[i] = static_cast<uint8_t>(i % 20 < 10 ? 100 : -100);
    dir.write("kick.raw", kick);

    MidiBuilder midi;
    midi.division(96).track().tempo(0, 500000).tempo(192, 400000).end_of_track(0);
    midi.track();
    const int notes = std::min(c.channels, 4);
    for (int n = 0; n < notes; ++n) midi.on(0, n, 60 + 4 * n, 127);
    midi.off(384, 0, 60);
    for (int n = 1; n < notes; ++n) midi.off(0, n, 60 + 4 * n);
    midi.end_of_track(0);
    midi.track().on(96, 9, 36, 127).off(24, 9, 36).end_of_track(0);
    midi.write(dir.file("song.mid"));
    return dir.file(c.modfmt == 1 ? "song.mod" : "song.mtm");
}

void PrintTo(const PlayerCase& c, std::ostream* os) { *os << case_name(c); }

class Players : public ::testing::TestWithParam<PlayerCase> {};

TEST_P(Players, LoadAndPlayWhatWasPlaced) {
    const PlayerCase c = GetParam();
    TempDir dir;
    const std::string path = write_song(dir, c);
    const auto result = run_in(dir.path(), {"kervo", "-q", "song"});
    ASSERT_EQ(result.code, 0) << result.err;
    const auto bytes = read_file(path);

    if (!testing::kHaveOpenmpt) {
        GTEST_SKIP() << "libopenmpt is missing: install the Debian package libopenmpt-dev";
    }
#ifdef KERVO_HAVE_OPENMPT
    testing::OpenmptModule module(bytes);
    ASSERT_TRUE(module.loaded());
    EXPECT_EQ(module.metadata("type"), c.modfmt == 1 ? "mod" : "mtm");
    EXPECT_EQ(module.metadata("title"), "Converted by KERVO!");
    EXPECT_EQ(module.channels(), c.channels);
    EXPECT_EQ(module.orders(), 1);
    EXPECT_EQ(module.patterns(), 1);
    EXPECT_EQ(module.samples(), c.modfmt == 1 ? 31 : 2);
    EXPECT_EQ(module.sample_name(0), "00: lead.wav");
    EXPECT_EQ(module.sample_name(1), "01: kick.raw");

    // Row 0: the chord, newest-ended note first, so channel 1 holds the top
    // note; module pitch 60 is C-5 (61) in the player's note numbers. Channel 1
    // also carries the tempo effect.
    constexpr int kNote = OPENMPT_MODULE_COMMAND_NOTE, kInstrument = OPENMPT_MODULE_COMMAND_INSTRUMENT;
    constexpr int kEffect = OPENMPT_MODULE_COMMAND_EFFECT, kParameter = OPENMPT_MODULE_COMMAND_PARAMETER;
    constexpr int c5 = 61;
    const int notes = std::min(c.channels, 4);
    for (int n = 0; n < notes; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(module.command(0, 0, n, kNote), c5 + 4 * (notes - 1 - n));
        EXPECT_EQ(module.command(0, 0, n, kInstrument), 1);
    }
    EXPECT_EQ(module.command(0, 0, 0, kParameter), 120);  // BPM 120 at speed 6
    const int speed_effect = module.command(0, 0, 0, kEffect);
    EXPECT_NE(speed_effect, 0);
    // Row 4: the drum note, on the first channel that is free by then.
    int drum_channel = -1;
    for (int ch = 0; ch < c.channels; ++ch) {
        if (module.command(0, 4, ch, kInstrument) == 2) drum_channel = ch;
    }
    EXPECT_NE(drum_channel, -1);
    if (drum_channel >= 0) {
        EXPECT_EQ(module.command(0, 4, drum_channel, kNote), c5);
    }
    // Row 8: the tempo change (400000 microseconds: 600 rows a minute, BPM 150).
    bool bpm150 = false;
    for (int ch = 0; ch < c.channels; ++ch) {
        bpm150 = bpm150 || (module.command(0, 8, ch, kEffect) == speed_effect &&
                            module.command(0, 8, ch, kParameter) == 150);
    }
    EXPECT_TRUE(bpm150);

    const auto audio = module.render(2.0);
    ASSERT_GT(audio.size(), 44100u);
    int peak = 0;
    for (int16_t s : audio) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 1000);
#endif
}

TEST_P(Players, XmpLoadsTheFile) {
    const PlayerCase c = GetParam();
    // xmp does not know the tags of MOD files with 1 to 3 channels.
    if (c.modfmt == 1 && c.channels < 4) GTEST_SKIP() << "xmp does not know this MOD tag";
    if (!testing::have_xmp()) GTEST_SKIP() << "xmp is missing: install the Debian package xmp";
    TempDir dir;
    const std::string path = write_song(dir, c);
    ASSERT_EQ(run_in(dir.path(), {"kervo", "-q", "song"}).code, 0);
    const auto verdict = testing::ask_xmp(path);
    ASSERT_TRUE(verdict.ran) << verdict.output;
    EXPECT_TRUE(verdict.loaded) << verdict.output;
    EXPECT_NE(verdict.output.find("Channels     : " + std::to_string(c.channels)), std::string::npos)
        << verdict.output;
}

// What `make demo` does: the bundled song with the bundled kit, as MOD, MTM and XM.
TEST(Demo, BundledSongConvertsToModulesThatPlay) {
    TempDir dir;
    const std::string command = "'" KERVO_SOURCE_DIR "/scripts/demo.sh' '" KERVO_BINARY "' '" +
                                dir.path().string() + "' > '" + dir.file("demo.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    struct DemoCase {
        const char* name;
        const char* type;
        int channels;
    };
    for (const DemoCase& c :
         {DemoCase{"demo.mod", "mod", 8}, DemoCase{"demo.mtm", "mtm", 12}, DemoCase{"demo.xm", "xm", 16}}) {
        SCOPED_TRACE(c.name);
        const auto bytes = read_file(dir.file(c.name));
        ASSERT_GT(bytes.size(), 1084u);
        if (!testing::kHaveOpenmpt) GTEST_SKIP() << "libopenmpt is missing: install libopenmpt-dev";
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(bytes);
        ASSERT_TRUE(module.loaded());
        EXPECT_EQ(module.metadata("type"), c.type);
        EXPECT_EQ(module.channels(), c.channels);
        EXPECT_EQ(module.metadata("title"), "Converted by KERVO!");
        // 20 bars of sixteenth-note rows: 5 patterns, 10 bars at 120 and 10 at
        // 140 quarter notes per minute.
        EXPECT_EQ(module.patterns(), 5);
        EXPECT_NEAR(module.duration_seconds(), 37.1, 1.0);
        // Used slots are named "NN: file", free ones "NN: --": two flutes, the
        // square lead, strings, bass, kick, snare, two hi-hats, crash, three
        // toms; in XM the flutes are one program's instrument.
        int used = 0;
        for (int i = 0; i < module.samples(); ++i)
            if (module.sample_name(i).find("--") == std::string::npos) ++used;
        EXPECT_EQ(used, 13);
        if (std::string(c.type) == "xm") {
            EXPECT_EQ(module.instruments(), 12);
        }
        const auto audio = module.render(3.0);
        int peak = 0;
        for (int16_t s : audio) peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_GT(peak, 1000);
#endif
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Players,
                         ::testing::Values(PlayerCase{1, 1}, PlayerCase{1, 4}, PlayerCase{1, 8}, PlayerCase{1, 32},
                                           PlayerCase{2, 1}, PlayerCase{2, 4}, PlayerCase{2, 8}, PlayerCase{2, 32}),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace kervo
