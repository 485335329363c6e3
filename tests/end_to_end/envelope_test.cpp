// Notes of kervo-kit's kits from Debian's two General MIDI SoundFonts rise,
// fall and die away as FluidSynth plays the banks: loudness per 50 ms frame,
// each rendering from its own peak, compared from the note-on until
// FluidSynth's is 40 dB down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/kit_run.h"
#include "end_to_end/players.h"
#include "support/midi_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::MidiBuilder;
using testing::TempDir;

constexpr int kRate = 44100;
constexpr std::size_t kFrame = kRate / 20;

bool have_fluidsynth() { return std::system("command -v fluidsynth >/dev/null 2>&1") == 0; }

// The left channel of a 16-bit stereo WAVE file FluidSynth wrote. Banks pan
// a stereo pair's two samples hard left and right, and a kit's sample is the
// pair's left one: that channel holds what the kit's sample should sound.
std::vector<int16_t> left_channel(const std::string& path) {
    const std::vector<uint8_t> bytes = testing::read_file(path);
    const std::string tag = "data";
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    std::vector<int16_t> audio;
    if (at == bytes.end() || bytes.end() - at < 8) return audio;
    for (auto i = static_cast<std::size_t>(at - bytes.begin()) + 8; i + 3 < bytes.size(); i += 4)
        audio.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return audio;
}

// Decibels of each frame, below the loudest; -100 for silence.
std::vector<double> frame_levels(const std::vector<int16_t>& audio) {
    std::vector<double> levels;
    for (std::size_t first = 0; first + kFrame <= audio.size(); first += kFrame) {
        double sum = 0;
        for (std::size_t i = first; i < first + kFrame; ++i) sum += double(audio[i]) * audio[i];
        levels.push_back(10.0 * std::log10(sum / kFrame + 1e-10));
    }
    const double loudest = levels.empty() ? 0.0 : *std::max_element(levels.begin(), levels.end());
    for (double& level : levels) level = std::max(level - loudest, -100.0);
    return levels;
}

// The 90th percentile of the frames' difference, from the first frame until
// the reference's is 40 dB below its peak after it.
double loudness_error(const std::vector<double>& reference, const std::vector<double>& module) {
    const auto peak = std::max_element(reference.begin(), reference.end());
    auto end = std::find_if(peak, reference.end(), [](double level) { return level < -40.0; });
    std::vector<double> differences;
    for (auto it = reference.begin(); it != end; ++it) {
        const auto i = static_cast<std::size_t>(it - reference.begin());
        differences.push_back(std::fabs(*it - (i < module.size() ? module[i] : -100.0)));
    }
    std::sort(differences.begin(), differences.end());
    return differences.empty() ? 0.0 : differences[static_cast<std::size_t>(std::ceil(0.9 * differences.size())) - 1];
}

TEST(KitEnvelopes, NotesFollowTheBanksLoudnessAsFluidSynthPlaysIt) {
    if (!testing::kHaveOpenmpt || !have_fluidsynth())
        GTEST_SKIP() << "libopenmpt or fluidsynth is missing: install libopenmpt-dev and fluidsynth";
    const struct Case {
        const char* format;
        const char* bank;
        int program;
        double seconds;  // held
        double allowed_db;
        int key = 60;
    } cases[] = {
        // A piano held 4 s dies away while held; strings ring for about a
        // second after their note-off; an organ holds and stops. Without the
        // envelopes: 14.2, 9.8, 86.9 and 78.8 dB for the first four.
        {"xm", "/usr/share/sounds/sf2/TimGM6mb.sf2", 0, 4.0, 3.0},
        {"xm", "/usr/share/sounds/sf2/FluidR3_GM.sf2", 0, 4.0, 3.0},
        // FluidR3's piano has 20 zones, more than an XM instrument's 16
        // samples: merging two runs in the middle of the keyboard made key 48
        // play key 46's recording, 8.1 dB off.
        {"xm", "/usr/share/sounds/sf2/FluidR3_GM.sf2", 0, 4.0, 3.0, 48},
        {"xm", "/usr/share/sounds/sf2/FluidR3_GM.sf2", 48, 1.0, 3.0},
        // TimGM6mb's strings sound five layers at key 60, whose attacks and
        // releases differ (the slowest rises over 0.45 s); the kit's sample is
        // the first layer's, with the line fitted to all of them: 5.4 dB off
        // (8.0 with the first layer's own line), the rest being the
        // recordings' own swells, which differ between the layers.
        {"xm", "/usr/share/sounds/sf2/TimGM6mb.sf2", 48, 1.0, 6.0},
        // TimGM6mb's organ sounds a soft octave wave, its first zone, under a
        // recorded organ 11 dB louder that releases faster: with the wave's
        // sample and line 3.4 dB off, with the organ's 2.2.
        {"xm", "/usr/share/sounds/sf2/TimGM6mb.sf2", 19, 2.0, 3.0},
        // A piano let go after half a second, in its decay: a key-off let
        // the envelope run on through the decay under the fadeout, 14.5 dB.
        {"xm", "/usr/share/sounds/sf2/TimGM6mb.sf2", 0, 0.5, 3.0},
        {"xm", "/usr/share/sounds/sf2/FluidR3_GM.sf2", 19, 2.0, 3.0},
        // MOD and MTM have no envelopes: the decay and the release are
        // volume steps, one a row at most (125 ms at the song's tempo). Their
        // kits keep fewer samples of a program, so a note's sample and its
        // envelope may come from a zone of another key, whose recording dies
        // away otherwise: the notes here play the samples of their own keys.
        // Without the steps: 13.4, 2.2, 14.0 and 11.6 dB.
        {"mod", "/usr/share/sounds/sf2/FluidR3_GM.sf2", 0, 4.0, 3.0, 67},
        {"mtm", "/usr/share/sounds/sf2/FluidR3_GM.sf2", 0, 4.0, 3.0, 48},
        {"mod", "/usr/share/sounds/sf2/TimGM6mb.sf2", 0, 4.0, 3.0, 48},
        {"mtm", "/usr/share/sounds/sf2/TimGM6mb.sf2", 0, 4.0, 3.0, 67},
        // A string's release falls through the module's volumes to volume 1,
        // 36 dB down, which holds while FluidSynth's note still sounds: 60 dB
        // where the tail fell silent 2 dB below volume 1 (and 4.3 dB for
        // TimGM6mb's organ in MTM).
        {"mod", "/usr/share/sounds/sf2/TimGM6mb.sf2", 48, 1.0, 6.0, 48},
        // In MTM the layered line's one sample swells 7 to 9 dB over
        // FluidSynth's layers for a quarter of a second of the release: 6.1.
        {"mtm", "/usr/share/sounds/sf2/TimGM6mb.sf2", 48, 1.0, 6.5, 48},
        // FluidR3's strings once had the lines of the tremolo strings whose
        // file they shared, a release of 2.1 s for their own 1.65: 8.8 and
        // 9.4 dB.
        {"mod", "/usr/share/sounds/sf2/FluidR3_GM.sf2", 48, 1.0, 6.0, 48},
        {"mtm", "/usr/share/sounds/sf2/FluidR3_GM.sf2", 48, 1.0, 6.0, 48},
        // A church organ held 2 s: its release follows it.
        {"mod", "/usr/share/sounds/sf2/TimGM6mb.sf2", 19, 2.0, 4.0},
        {"mtm", "/usr/share/sounds/sf2/TimGM6mb.sf2", 19, 2.0, 4.0},
        {"mod", "/usr/share/sounds/sf2/FluidR3_GM.sf2", 19, 2.0, 4.0},
        {"mtm", "/usr/share/sounds/sf2/FluidR3_GM.sf2", 19, 2.0, 4.0},
    };
    std::map<std::string, std::string> kits;
    int compared = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.bank + " program " + std::to_string(c.program));
        if (!std::filesystem::exists(c.bank)) continue;
        TempDir dir;
        std::string& kit = kits[std::string(c.format) + c.bank];
        if (kit.empty()) {
            static TempDir kits_dir;
            kit = kits_dir.file(std::to_string(kits.size()));
            testing::CapturedConsole captured;
            ASSERT_EQ(kit::kit_run({"kervo-kit", "-q", std::string("--format=") + c.format, c.bank, kit},
                                   captured.console),
                      0)
                << captured.err.str();
        }
        // 120 quarter notes a minute at 96 ticks a quarter: 192 ticks a second.
        const auto held = static_cast<uint32_t>(c.seconds * 192);
        MidiBuilder midi;
        midi.format(0).division(96).track().program(0, 0, c.program).on(0, 0, c.key, 100).off(held, 0, c.key);
        midi.end_of_track(192 * 4);
        midi.write(dir.file("song.mid"));
        const auto result = testing::run_in(dir.path(), {"kervo", "-q", "-c" + kit + "/kervo.cfg", "song.mid", "song"});
        ASSERT_EQ(result.code, 0) << result.err;
        const std::string wave = dir.file("fluidsynth.wav");
        const std::string command = std::string("fluidsynth -ni -q -R 0 -C 0 -g 0.5 -r 44100 -F '") + wave + "' '" +
                                    c.bank + "' '" + dir.file("song.mid") + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(testing::read_file(dir.file(std::string("song.") + c.format)));
        ASSERT_TRUE(module.loaded());
        const std::vector<double> reference = frame_levels(left_channel(wave));
        const std::vector<double> rendered = frame_levels(module.render(c.seconds + 3.0));
         EXPECT_LE(loudness_error(reference, rendered), c.allowed_db);
        ++compared;
#endif
    }
    if (compared == 0) GTEST_SKIP() << "no SoundFont: install timgm6mb-soundfont or fluid-soundfont-gm";
}

}  // namespace
}  // namespace kervo
