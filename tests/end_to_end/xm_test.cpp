// XM modules (modfmt 3) in the three players our users have: every module the
// tests write loads and sounds in libopenmpt, libmikmod and xmp; notes over
// the eight octaves sound at their pitch; a delayed note keeps its volume; a
// note's end is silent; a song longer than MOD's 128 patterns plays to its
// end; the header reads back as written; and kervo-kit's XM kits play.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/kit_run.h"
#include "end_to_end/players.h"
#include "kit/kit_builder.h"
#include "support/midi_builder.h"
#include "support/pitch.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::MidiBuilder;
using testing::TempDir;

constexpr int kRate = 44100;  // what every renderer here gives

// One cycle of a sine in `period` frames, 16-bit, repeated `cycles` times.
std::vector<uint8_t> sine_frames(int period, int cycles, double amplitude = 20000.0) {
    std::vector<uint8_t> frames;
    for (int i = 0; i < period * cycles; ++i) {
        const double phase = 2.0 * M_PI * (i % period) / period;
        put_le16(frames, static_cast<uint16_t>(static_cast<int16_t>(std::lround(amplitude * std::sin(phase)))));
    }
    return frames;
}

// A 16-bit tone of 440 Hz (50 frames a cycle at 22000 Hz), looped whole: on
// its sample line as A2, MIDI note 69.
std::vector<uint8_t> tone_wave() {
    return testing::WaveBuilder().format(1, 22000, 2, 16).data(sine_frames(50, 20)).bytes();
}
const std::string kToneKit = "def tone.wav\nsample tone.wav A2 0 500\n";

struct Converted {
    int code = 0;
    std::string out;
    std::string err;
    std::string path;  // the module, while the directory lives
    std::vector<uint8_t> bytes;
};

// Converts `song` with the tone kit, `lines` added to the configuration.
class Conversion {
public:
    Converted run(const MidiBuilder& song, const std::string& lines, const std::string& extension = "xm") {
        dir_.write("tone.wav", tone_wave());
        dir_.write("kervo.cfg", kToneKit + lines);
        song.write(dir_.file("song.mid"));
        const auto result = testing::run_in(dir_.path(), {"kervo", "-s", "song", "out"});
        Converted converted{result.code, result.out, result.err, dir_.file("out." + extension), {}};
        if (result.code == 0) converted.bytes = testing::read_file(converted.path);
        return converted;
    }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
};

double rms(const std::vector<int16_t>& audio, std::size_t first, std::size_t count) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = first; i < first + count && i < audio.size(); ++i, ++n) sum += static_cast<double>(audio[i]) * audio[i];
    return n == 0 ? 0.0 : std::sqrt(sum / n);
}

// The first frame louder than a tenth of the loudest, or the audio's size.
std::size_t onset(const std::vector<int16_t>& audio) {
    int loudest = 0;
    for (int16_t v : audio) loudest = std::max(loudest, std::abs(int{v}));
    for (std::size_t i = 0; i < audio.size(); ++i)
        if (std::abs(int{audio[i]}) * 10 > loudest) return i;
    return audio.size();
}

// The frequency near `expected` whose period best repeats the audio from
// `first` on, over `count` frames, and how well it repeats (0..1).
std::pair<double, double> measure(const std::vector<int16_t>& audio, std::size_t first, std::size_t count,
                                  double expected) {
    const double period = kRate / expected;
    // An odd number of periods near 400 frames: an octave error is then half a
    // period out and fails the repeat test.
    const double periods = std::max(1.0, 2.0 * std::round((400.0 / period - 1.0) / 2.0) + 1.0);
    const double lag = period * periods;
    const double window = std::min(0.03, 0.4 / periods);
    const auto [best_lag, best] = testing::best_lag(audio, first, count, lag, window, 0.02);
    return {expected * lag / best_lag, best};
}

// What each player renders of a module: the first `seconds`, mono at 44.1 kHz.
struct Renders {
    std::vector<std::pair<std::string, std::vector<int16_t>>> players;
};

// Every player loads the module and renders it with sound; the renders are
// handed back for closer checks. A player whose package is missing is left out.
Renders play_everywhere(const Converted& converted, double seconds) {
    Renders renders;
#ifdef KERVO_HAVE_OPENMPT
    testing::OpenmptModule openmpt(converted.bytes);
    EXPECT_TRUE(openmpt.loaded()) << "libopenmpt";
    if (openmpt.loaded()) renders.players.emplace_back("libopenmpt", openmpt.render(seconds));
#endif
#ifdef KERVO_HAVE_MIKMOD
    testing::MikmodModule mikmod(converted.bytes);
    EXPECT_TRUE(mikmod.loaded()) << "libmikmod";
    if (mikmod.loaded()) renders.players.emplace_back("libmikmod", mikmod.render(seconds));
#endif
    if (testing::have_xmp()) {
        const testing::XmpVerdict verdict = testing::ask_xmp(converted.path);
        EXPECT_TRUE(verdict.loaded) << verdict.output;
        renders.players.emplace_back("xmp", testing::render_with_xmp(converted.path, seconds));
    }
    for (const auto& [player, audio] : renders.players) {
        SCOPED_TRACE(player);
        EXPECT_GT(rms(audio, 0, audio.size()), 100.0);
    }
    return renders;
}

bool have_every_player() { return testing::kHaveOpenmpt && testing::kHaveMikmod && testing::have_xmp(); }
const char* const kMissingPlayers = "a player is missing: install libopenmpt-dev, libmikmod-dev and xmp";

// Quarter notes at 120 quarter notes a minute, one after another.
MidiBuilder notes_in_a_row(const std::vector<int>& keys, int velocity = 100) {
    MidiBuilder midi;
    midi.format(0).division(96).track();
    uint32_t rest = 0;
    for (int key : keys) {
        midi.on(rest, 0, key, velocity).off(80, 0, key);
        rest = 16;
    }
    midi.end_of_track(96);
    return midi;
}

TEST(Xm, NotesOverTheEightOctavesSoundAtTheirPitchInEveryPlayer) {
    if (!have_every_player()) GTEST_SKIP() << kMissingPlayers;
    // C-0 to B-7 are MIDI keys 12 to 107.
    const std::vector<int> keys = {12, 24, 30, 36, 48, 60, 69, 72, 84, 96, 107};
    Conversion conversion;
    const Converted converted = conversion.run(notes_in_a_row(keys), "modfmt 3\n");
    ASSERT_EQ(converted.code, 0) << converted.err;
    EXPECT_NE(converted.out.find(" Number of pitch conversions out of range: 0\n"), std::string::npos);
    const Renders renders = play_everywhere(converted, 0.5 * keys.size());
    for (const auto& [player, audio] : renders.players) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(player + ", key " + std::to_string(keys[i]));
            const double expected = 440.0 * std::pow(2.0, (keys[i] - 69) / 12.0);
            // The middle of each note, after its attack.
            const auto [frequency, repeat] =
                measure(audio, static_cast<std::size_t>((0.5 * i + 0.1) * kRate), kRate / 4, expected);
            EXPECT_GT(repeat, 0.9);
            // The tuning keeps MOD's eighth of a semitone, which the tone's
            // rate leaves 11 cents from the ideal pitch. libmikmod works out
            // the two lowest octaves' frequencies coarsely: 45 cents flat at
            // C-0, 21 at C-1, where the other two players are exact.
            const double allowed = player == "libmikmod" && keys[i] < 36 ? 50.0 : 16.0;
            EXPECT_LT(std::fabs(testing::cents(frequency, expected)), allowed) << frequency << " Hz";
        }
    }
}

TEST(Xm, NotesSoundWhereTheModPlaysThem) {
    if (!testing::kHaveOpenmpt) GTEST_SKIP() << "libopenmpt is missing: install libopenmpt-dev";
    // Keys a MOD plays of the tone without folding, below its top octave,
    // whose short periods put MOD itself up to 45 cents out.
    const std::vector<int> keys = {41, 48, 53, 60, 65, 69};
    Conversion xm_run, mod_run;
    const Converted xm = xm_run.run(notes_in_a_row(keys), "modfmt 3\n");
    const Converted mod = mod_run.run(notes_in_a_row(keys), "", "mod");
    ASSERT_EQ(xm.code, 0) << xm.err;
    ASSERT_EQ(mod.code, 0) << mod.err;
#ifdef KERVO_HAVE_OPENMPT
    testing::OpenmptModule xm_module(xm.bytes), mod_module(mod.bytes);
    const std::vector<int16_t> xm_audio = xm_module.render(0.5 * keys.size());
    const std::vector<int16_t> mod_audio = mod_module.render(0.5 * keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE("key " + std::to_string(keys[i]));
        const double ideal = 440.0 * std::pow(2.0, (keys[i] - 69) / 12.0);
        const auto first = static_cast<std::size_t>((0.5 * i + 0.1) * kRate);
        const double in_xm = measure(xm_audio, first, kRate / 4, ideal).first;
        const double in_mod = measure(mod_audio, first, kRate / 4, ideal).first;
        // MOD's period table rounds a period to whole clock steps: a few cents.
        EXPECT_LT(std::fabs(testing::cents(in_xm, in_mod)), 4.0) << in_xm << " Hz against " << in_mod << " Hz";
    }
#endif
}

// Players sound an XM finetune in steps of 1/16 semitone: a tone must sound
// within a cent of the tuning its sample header gives, at every finetune a
// sample's rate leads to.
TEST(Xm, ToneSoundsAtItsSampleHeadersTuning) {
    if (!testing::kHaveOpenmpt) GTEST_SKIP() << "libopenmpt is missing: install libopenmpt-dev";
    // Rates whose MOD finetunes run from -7 to 7 eighths.
    for (const uint32_t rate : {22000u, 8287u, 8500u, 9000u, 11025u, 12500u, 16000u, 31000u, 44100u}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        TempDir dir;
        dir.write("tone.wav", testing::WaveBuilder().format(1, rate, 2, 16).data(sine_frames(50, 20)).bytes());
        dir.write("kervo.cfg", "def tone.wav\nsample tone.wav A2 0 500\nmodfmt 3\n");
        MidiBuilder midi;
        midi.format(0).division(96).track().on(0, 0, 69, 100).off(192, 0, 69).end_of_track(0);
        midi.write(dir.file("song.mid"));
        const auto result = testing::run_in(dir.path(), {"kervo", "-q", "song"});
        ASSERT_EQ(result.code, 0) << result.err;
        const std::vector<uint8_t> bytes = testing::read_file(dir.file("song.xm"));
        // The one instrument's sample header, after the header and the patterns.
        std::size_t at = 336;
        for (uint16_t p = 0; p < get_le16(bytes.data() + 70); ++p) at += 9 + get_le16(bytes.data() + at + 7);
        at += 263;
        ASSERT_LT(at + 40, bytes.size());
        const auto finetune = static_cast<int8_t>(bytes[at + 13]);
        const auto relative_note = static_cast<int8_t>(bytes[at + 16]);
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(bytes);
        ASSERT_TRUE(module.loaded());
        // libopenmpt counts notes from an octave below C-0: C-4 is its 61.
        const int note = module.command(0, 0, 0, OPENMPT_MODULE_COMMAND_NOTE);
        const double target = 8363.0 * std::exp2((note - 61 + relative_note + finetune / 128.0) / 12.0) / 50.0;
        const std::vector<int16_t> audio = module.render(0.5);
        const auto [frequency, repeat] = measure(audio, kRate / 10, kRate / 4, target);
        EXPECT_GT(repeat, 0.99);
        EXPECT_LT(std::fabs(testing::cents(frequency, target)), 1.0)
            << frequency << " Hz against " << target << " Hz, finetune " << int{finetune};
#endif
    }
}

TEST(Xm, ANotesEndIsSilentInEveryPlayer) {
    if (!have_every_player()) GTEST_SKIP() << kMissingPlayers;
    // A note of two rows (an eighth note), then a rest of a whole pattern.
    MidiBuilder midi;
    midi.format(0).division(96).track().on(0, 0, 69, 100).off(48, 0, 69).end_of_track(96 * 16);
    Conversion conversion;
    const Converted converted = conversion.run(midi, "modfmt 3\n");
    ASSERT_EQ(converted.code, 0) << converted.err;
#ifdef KERVO_HAVE_OPENMPT
    // The end: volume 0 in the volume column of a cell without a note.
    testing::OpenmptModule module(converted.bytes);
    EXPECT_EQ(module.command(0, 2, 0, OPENMPT_MODULE_COMMAND_NOTE), 0);
    EXPECT_EQ(module.command(0, 2, 0, OPENMPT_MODULE_COMMAND_VOLUMEEFFECT), 1);  // set volume
    EXPECT_EQ(module.command(0, 2, 0, OPENMPT_MODULE_COMMAND_VOLUME), 0);
#endif
    const Renders renders = play_everywhere(converted, 1.0);
    for (const auto& [player, audio] : renders.players) {
        SCOPED_TRACE(player);
        // Two rows of 125 ms sound; from a little after the end on, silence.
        EXPECT_GT(rms(audio, kRate / 20, kRate / 10), 1000.0);
        EXPECT_LT(rms(audio, kRate * 3 / 10, kRate / 2), 1.0);
    }
}

// A sample with an envelope line: each player lets its note die away as the
// release says, then falls silent: through the envelope's release points
// after a key-off where the note is held at its sustain level, through
// slides in the volume column where the note is released in its decay (a
// sustain of 0, here a decay too slow to hear in two rows) or its hold (here
// of a second), which a key-off would let run on.
TEST(Xm, AReleasedNoteDiesAwayInEveryPlayer) {
    if (!have_every_player()) GTEST_SKIP() << kMissingPlayers;
    const struct {
        const char* line;
        bool key_off;
    } cases[] = {
        {"envelope tone.wav 0 0 0 64 1000\n", true},
        {"envelope tone.wav 0 0 100000 0 1000\n", false},
        {"envelope tone.wav 0 1000 0 64 1000\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        MidiBuilder midi;
        midi.format(0).division(96).track().on(0, 0, 69, 100).off(48, 0, 69).end_of_track(96 * 16);
        Conversion conversion;
        const Converted converted = conversion.run(midi, std::string("modfmt 3\n") + c.line);
        ASSERT_EQ(converted.code, 0) << converted.err;
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(converted.bytes);
        // Row 2 holds the key-off, libopenmpt's note 255, and nothing else;
        // or no note and a slide down in the volume column (libopenmpt's 4).
        EXPECT_EQ(module.command(0, 2, 0, OPENMPT_MODULE_COMMAND_NOTE), c.key_off ? 255 : 0);
        EXPECT_EQ(module.command(0, 2, 0, OPENMPT_MODULE_COMMAND_VOLUMEEFFECT), c.key_off ? 0 : 4);
#endif
        const Renders renders = play_everywhere(converted, 1.0);
        for (const auto& [player, audio] : renders.players) {
            SCOPED_TRACE(player);
            // Held for two rows of 125 ms, released at 250 ms; silent once
            // the release has fallen 42 dB (440 ms).
            const double held = rms(audio, kRate / 20, kRate / 10);
            EXPECT_GT(held, 1000.0);
            const double released = rms(audio, kRate * 35 / 100, kRate / 10) / held;
            // 96 dB a second: 9.6 to 19 dB down, a third to a ninth.
            EXPECT_GT(released, 0.1);
            EXPECT_LT(released, 0.4);
            EXPECT_LT(rms(audio, kRate * 75 / 100, kRate / 4), 1.0);
        }
    }
}

// A sample's autovibrato line: libopenmpt and xmp swing its notes' pitch
// about as deep and as fast as the line says; libmikmod 3.3 loads the module
// and plays XM instruments' vibrato not at all, the notes at their pitch.
TEST(Xm, AnAutovibratoSwingsThePitchInEveryPlayer) {
    if (!have_every_player()) GTEST_SKIP() << kMissingPlayers;
    MidiBuilder midi;
    midi.format(0).division(96).track().on(0, 0, 69, 100).off(96 * 4, 0, 69).end_of_track(0);
    Conversion conversion;
    const Converted converted = conversion.run(midi, "modfmt 3\nautovibrato tone.wav 20 5 0\n");
    ASSERT_EQ(converted.code, 0) << converted.err;
    const Renders renders = play_everywhere(converted, 1.8);
    for (const auto& [player, audio] : renders.players) {
        SCOPED_TRACE(player);
        // The pitch of each 10 ms, over 1.5 s: its swing and how often it
        // crosses its middle upwards.
        std::vector<double> cents;
        for (std::size_t first = kRate / 5; first + kRate / 100 < audio.size() && cents.size() < 150;
             first += kRate / 100)
            cents.push_back(testing::cents(measure(audio, first, kRate / 100, 440.0).first, 440.0));
        ASSERT_EQ(cents.size(), 150u);
        const auto [low, high] = std::minmax_element(cents.begin(), cents.end());
        const double middle = (*low + *high) / 2;
        if (player == "libmikmod") {
            EXPECT_LT(*high - *low, 3.0);
            continue;
        }
        EXPECT_NEAR((*high - *low) / 2, 20.0, 5.0);
        int rises = 0;
        for (std::size_t i = 1; i < cents.size(); ++i) rises += cents[i - 1] < middle && cents[i] >= middle ? 1 : 0;
        EXPECT_NEAR(rises, 7.5, 1.5);  // 5 Hz
    }
}

TEST(Xm, ADelayedNoteKeepsItsVolumeInEveryPlayer) {
    if (!have_every_player()) GTEST_SKIP() << kMissingPlayers;
    // One note 8 ticks (a third of a row: two tracker ticks) after its row,
    // at velocity 32 and at full velocity.
    const auto song = [](int velocity) {
        MidiBuilder midi;
        midi.format(0).division(96).track().on(8, 0, 69, velocity).off(88, 0, 69).end_of_track(96);
        return midi;
    };
    Conversion soft_run, loud_run, plain_run;
    const Converted soft = soft_run.run(song(32), "modfmt 3\ndelay\n");
    const Converted loud = loud_run.run(song(127), "modfmt 3\ndelay\n");
    const Converted plain = plain_run.run(song(127), "modfmt 3\n");
    for (const Converted* c : {&soft, &loud, &plain}) ASSERT_EQ(c->code, 0) << c->err;
#ifdef KERVO_HAVE_OPENMPT
    testing::OpenmptModule module(soft.bytes);
    // A-4, XM note 58, which libopenmpt counts an octave higher.
    EXPECT_EQ(module.command(0, 0, 0, OPENMPT_MODULE_COMMAND_NOTE), 58 + 12);
    EXPECT_EQ(module.command(0, 0, 0, OPENMPT_MODULE_COMMAND_VOLUMEEFFECT), 1);
    EXPECT_EQ(module.command(0, 0, 0, OPENMPT_MODULE_COMMAND_VOLUME), 32);
    EXPECT_EQ(module.effect(0, 0, 0), "ED2");
#endif
    const Renders soft_renders = play_everywhere(soft, 0.6);
    const Renders loud_renders = play_everywhere(loud, 0.6);
    const Renders plain_renders = play_everywhere(plain, 0.6);
    ASSERT_EQ(soft_renders.players.size(), plain_renders.players.size());
    for (std::size_t p = 0; p < soft_renders.players.size(); ++p) {
        const auto& [player, soft_audio] = soft_renders.players[p];
        SCOPED_TRACE(player);
        const std::vector<int16_t>& loud_audio = loud_renders.players[p].second;
        const std::vector<int16_t>& plain_audio = plain_renders.players[p].second;
        // Two ticks of 20.8 ms at speed 6 and 120 BPM: 42 ms later than the
        // note without a delay.
        const double late_ms = (double(onset(soft_audio)) - double(onset(plain_audio))) * 1000.0 / kRate;
        EXPECT_NEAR(late_ms, 41.7, 6.0);
        EXPECT_NEAR(double(onset(loud_audio)), double(onset(soft_audio)), kRate * 0.003);
        // Volume 32 of 64 sounds at half the amplitude.
        const std::size_t from = onset(loud_audio) + kRate / 20;
        EXPECT_NEAR(rms(soft_audio, from, kRate / 10) / rms(loud_audio, from, kRate / 10), 0.5, 0.06);
    }
}

TEST(Xm, ASongLongerThan128PatternsPlaysToItsEnd) {
    // A note in the first row and one in pattern 200: 25 minutes of song.
    constexpr uint32_t kPatternTicks = 64 * 24;
    MidiBuilder midi;
    midi.format(0).division(96).track().on(0, 0, 69, 100).off(96, 0, 69);
    midi.on(200 * kPatternTicks - 96, 0, 69, 100).off(96, 0, 69).end_of_track(0);
    Conversion xm_run, mod_run;
    const Converted xm = xm_run.run(midi, "modfmt 3\n");
    const Converted mod = mod_run.run(midi, "", "mod");
    ASSERT_EQ(xm.code, 0) << xm.err;
    EXPECT_EQ(xm.err, "");
    EXPECT_NE(mod.err.find("Pattern limit 128 reached"), std::string::npos);
    EXPECT_NE(mod.err.find(": 1 note left out; -f8 holds all of it"), std::string::npos) << mod.err;
    // Past XM's own limit, its warnings name it.
    MidiBuilder longer;
    longer.format(0).division(96).track().on(0, 0, 69, 100).off(96, 0, 69);
    longer.on(300 * kPatternTicks - 96, 0, 69, 100).off(96, 0, 69).end_of_track(0);
    Conversion longer_run;
    const Converted cut = longer_run.run(longer, "modfmt 3\n");
    EXPECT_EQ(cut.err, "kervo: Warning -- Pattern limit 256 reached. Aborting!\n"
                       "kervo: Warning -- The module holds 34:07 of 40:00: 1 note left out; -f8t holds all of it\n");
    if (!have_every_player()) GTEST_SKIP() << kMissingPlayers;
    const auto plays_last_note = [](const std::vector<int16_t>& audio) { return rms(audio, 0, audio.size()) > 1000.0; };
#ifdef KERVO_HAVE_OPENMPT
    testing::OpenmptModule openmpt(xm.bytes);
    EXPECT_EQ(openmpt.orders(), 201);
    EXPECT_NEAR(openmpt.duration_seconds(), 201 * 8.0, 1.0);
    openmpt.seek(200, 0);
    EXPECT_TRUE(plays_last_note(openmpt.render(0.2)));
#endif
#ifdef KERVO_HAVE_MIKMOD
    testing::MikmodModule mikmod(xm.bytes);
    ASSERT_TRUE(mikmod.loaded());
    EXPECT_EQ(mikmod.orders(), 201);
    EXPECT_TRUE(plays_last_note(mikmod.render(0.2, 200)));
#endif
    EXPECT_TRUE(plays_last_note(testing::render_with_xmp(xm.path, 0.2, 200)));
}

TEST(Xm, TheHeaderReadsBackAsWritten) {
    // Two samples in one program list, a drum sample: two instruments.
    TempDir dir;
    dir.write("tone.wav", tone_wave());
    dir.write("kick.raw", testing::ramp(512, 128));
    dir.write("kervo.cfg",
              "def tone.wav low.wav\nsample tone.wav A2 0 500\nsample low.wav A0\n"
              "d36 kick.raw C2\nsample kick.raw C2\nmodfmt 3\nmaxchan 6\ntitle Round trip\n");
    dir.write("low.wav", tone_wave());
    MidiBuilder midi;
    midi.format(0).division(96).track().on(0, 0, 69, 100).on(0, 0, 40, 100).on(0, 9, 36, 100);
    midi.off(96, 0, 69).off(0, 0, 40).off(0, 9, 36).end_of_track(0);
    midi.write(dir.file("song.mid"));
    const auto result = testing::run_in(dir.path(), {"kervo", "song"});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out,
              "kervo ver 0.3: Converting 'song.mid' to 'song.xm'\nAnalyzing..\nWriting..\nWriting 3 samples: ...\nDone.\n");
    Converted converted{0, result.out, result.err, dir.file("song.xm"), testing::read_file(dir.file("song.xm"))};
#ifdef KERVO_HAVE_OPENMPT
    testing::OpenmptModule module(converted.bytes);
    ASSERT_TRUE(module.loaded());
    EXPECT_EQ(module.metadata("type"), "xm");
    EXPECT_EQ(module.metadata("title"), "Round trip");
    EXPECT_EQ(module.channels(), 6);
    EXPECT_EQ(module.orders(), 1);
    EXPECT_EQ(module.patterns(), 1);
    EXPECT_EQ(module.instruments(), 2);
    EXPECT_EQ(module.samples(), 3);
    // The instruments in the order the song first needs them; the row's
    // newest event, the drum, came first.
    EXPECT_EQ(module.instrument_name(0), "00: kick.raw");
    EXPECT_EQ(module.instrument_name(1), "01: low.wav");
    EXPECT_EQ(module.sample_name(0), "kick.raw");
    EXPECT_EQ(module.sample_name(1), "low.wav");
    EXPECT_EQ(module.sample_name(2), "tone.wav");
#endif
#ifdef KERVO_HAVE_MIKMOD
    testing::MikmodModule mikmod(converted.bytes);
    ASSERT_TRUE(mikmod.loaded());
    EXPECT_EQ(mikmod.channels(), 6);
    EXPECT_EQ(mikmod.instruments(), 2);
    EXPECT_EQ(mikmod.samples(), 3);
#endif
    if (testing::have_xmp()) {
        const testing::XmpVerdict verdict = testing::ask_xmp(converted.path);
        EXPECT_NE(verdict.output.find("Instruments  : 2"), std::string::npos) << verdict.output;
        EXPECT_NE(verdict.output.find("Samples      : 3"), std::string::npos) << verdict.output;
    }
    play_everywhere(converted, 0.5);
}

TEST(Xm, TheBundledKitPlaysInEveryPlayerAtEveryChannelCountAndWithEveryKeyword) {
    if (!have_every_player()) GTEST_SKIP() << kMissingPlayers;
    const std::filesystem::path kit = std::filesystem::path(KERVO_SOURCE_DIR) / "examples" / "kit";
    std::string base;
    std::ifstream config(kit / "kervo.cfg");
    for (std::string line; std::getline(config, line);)
        if (line.rfind("modfmt", 0) != 0 && line.rfind("maxchan", 0) != 0) base += line + "\n";
    // Odd counts too: no player needs an even one.
    const struct {
        int channels;
        const char* keywords;
    } cases[] = {{1, ""}, {3, "delay\n"}, {8, ""}, {13, "expression\nsustain\ndelay\nsmartchan\n"}, {32, "delay\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels " + c.keywords);
        TempDir dir;
        dir.write("xm.cfg", base + "modfmt 3\nmaxchan " + std::to_string(c.channels) + "\n" + c.keywords);
        const auto result = testing::run_in(kit, {"kervo", "-q", "-c" + dir.file("xm.cfg"),
                                                  std::string(KERVO_SOURCE_DIR) + "/examples/demo.mid", dir.file("demo")});
        ASSERT_EQ(result.code, 0) << result.err;
        Converted converted{0, "", "", dir.file("demo.xm"), testing::read_file(dir.file("demo.xm"))};
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(converted.bytes);
        EXPECT_EQ(module.channels(), c.channels);
#endif
        play_everywhere(converted, 8.0);
    }
}

// kervo-kit's XM kits from Debian's two General MIDI SoundFonts: the demo
// converts with every note kept, and plays in every player.
TEST(Xm, KitsFromRealSoundFontsPlayInEveryPlayer) {
    if (!have_every_player()) GTEST_SKIP() << kMissingPlayers;
    int built = 0;
    for (const char* bank : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"}) {
        SCOPED_TRACE(bank);
        if (!std::filesystem::exists(bank)) continue;
        ++built;
        TempDir dir;
        testing::CapturedConsole captured;
        ASSERT_EQ(kit::kit_run({"kervo-kit", "-q", "--format=xm", bank, dir.file("kit")}, captured.console), 0)
            << captured.err.str();
        const auto result = testing::run_in(dir.path(), {"kervo", "-q", "-s", "-c" + dir.file("kit") + "/kervo.cfg",
                                                         std::string(KERVO_SOURCE_DIR) + "/examples/demo.mid", "demo"});
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find(" Number of dropped notes: 0\n"), std::string::npos) << result.out;
        Converted converted{0, "", "", dir.file("demo.xm"), testing::read_file(dir.file("demo.xm"))};
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(converted.bytes);
        EXPECT_EQ(module.channels(), kit::ModuleChoice::kDefaultXmChannels);
        EXPECT_GT(module.instruments(), 8);
#endif
        play_everywhere(converted, 8.0);
    }
    if (built == 0) GTEST_SKIP() << "no SoundFont: install timgm6mb-soundfont or fluid-soundfont-gm";
}

TEST(Xm, ASongWithoutNotesStillLoadsInEveryPlayer) {
    // libmikmod refuses an XM without an instrument or without a sample:
    // such a song gets one instrument with one empty sample.
    MidiBuilder midi;
    midi.format(0).division(96).track().end_of_track(96);
    Conversion conversion;
    const Converted converted = conversion.run(midi, "modfmt 3\n");
    ASSERT_EQ(converted.code, 0) << converted.err;
    EXPECT_NE(converted.out.find("Writing 0 samples: \n"), std::string::npos);
#ifdef KERVO_HAVE_OPENMPT
    testing::OpenmptModule openmpt(converted.bytes);
    EXPECT_TRUE(openmpt.loaded());
#endif
#ifdef KERVO_HAVE_MIKMOD
    testing::MikmodModule mikmod(converted.bytes);
    ASSERT_TRUE(mikmod.loaded());
    EXPECT_EQ(mikmod.instruments(), 1);
    EXPECT_EQ(mikmod.samples(), 1);
#endif
    if (testing::have_xmp()) {
        EXPECT_TRUE(testing::ask_xmp(converted.path).loaded);
    }
}

}  // namespace
}  // namespace kervo
