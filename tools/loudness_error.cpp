// How closely a module's loudness follows a reference rendering of its song
// (FluidSynth's, of the SoundFont the module's kit came from): both as mono
// at 44100 Hz, loudness per 50 ms frame in decibels, the module's moved by
// the difference of the two renderings' whole energies so that only the
// shape counts. Frames where either is within 40 dB of the reference's
// loudest frame are compared, each floored there (below it a note's tail is
// as good as gone), as far as the shorter of the two plays; prints their count, the mean and the 90th percentile of
// the difference, and the volume effects of the module's cells (Cxx set
// volume in cells without a note, Axy slide) in one line:
//
//   kervo_loudness REFERENCE.wav MODULE [SECONDS]
//
// SECONDS keeps to the songs' beginnings: a module's tempo a little off the
// song's moves its notes away from the reference's frames as it plays on.
//   frames 1234 mean_db 3.1 p90_db 6.2 set_volume 345 volume_slides 0
//
// REFERENCE.wav is a 16-bit PCM WAVE file, mono or stereo (channels summed).

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr std::size_t kFrame = kRate / 20;
constexpr double kFloorDb = -40.0;

std::vector<uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, std::size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The WAVE file's samples, channels summed, as floats of full scale 1; empty
// when it is no 16-bit PCM file.
std::vector<float> read_wave(const char* path) {
    const std::vector<uint8_t> b = read_file(path);
    std::vector<float> audio;
    if (b.size() < 12) return audio;
    int channels = 0;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le32(b, at + 4);
        const std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= b.size()) {
            if (le16(b, body) != 1 || le16(b, body + 14) != 16) return audio;
            channels = le16(b, body + 2);
        } else if (id == "data" && channels > 0) {
            const std::size_t end = std::min<std::size_t>(b.size(), body + size);
            const auto step = static_cast<std::size_t>(2 * channels);
            for (std::size_t i = body; i + step <= end; i += step) {
                float sum = 0;
                for (int k = 0; k < channels; ++k)
                    sum += static_cast<int16_t>(le16(b, i + 2 * static_cast<std::size_t>(k))) / 32768.0f;
                audio.push_back(sum);
            }
            return audio;
        }
        at = body + size + (size & 1);
    }
    return audio;
}

std::vector<double> frame_energies(const std::vector<float>& audio) {
    std::vector<double> energies;
    for (std::size_t first = 0; first + kFrame <= audio.size(); first += kFrame) {
        double sum = 0;
        for (std::size_t i = first; i < first + kFrame; ++i) sum += double(audio[i]) * audio[i];
        energies.push_back(sum / kFrame);
    }
    return energies;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "Use: kervo_loudness REFERENCE.wav MODULE [SECONDS]\n");
        return 2;
    }
    const std::vector<float> reference = read_wave(argv[1]);
    if (reference.empty()) {
        std::fprintf(stderr, "kervo_loudness: %s is no 16-bit PCM WAVE file\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> bytes = read_file(argv[2]);
    openmpt_module* mod =
        openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
    if (mod == nullptr) {
        std::fprintf(stderr, "kervo_loudness: libopenmpt cannot load %s\n", argv[2]);
        return 1;
    }
    long set_volume = 0;
    long slides = 0;
    const int patterns = openmpt_module_get_num_patterns(mod);
    const int channels = openmpt_module_get_num_channels(mod);
    for (int p = 0; p < patterns; ++p) {
        const int rows = openmpt_module_get_pattern_num_rows(mod, p);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < channels; ++c) {
                const auto effect =
                    openmpt_module_get_pattern_row_channel_command(mod, p, r, c, OPENMPT_MODULE_COMMAND_EFFECT);
                const auto instrument =
                    openmpt_module_get_pattern_row_channel_command(mod, p, r, c, OPENMPT_MODULE_COMMAND_INSTRUMENT);
                // libopenmpt numbers its effects in its own way: 13 sets the
                // volume, 11 slides it.
                if (effect == 13 && instrument == 0) ++set_volume;
                if (effect == 11) ++slides;
            }
        }
    }
    openmpt_module_set_repeat_count(mod, 0);
    const double seconds = argc == 4 ? std::atof(argv[3]) : 0.0;
    std::vector<float> rendered;
    std::vector<float> block(kRate);
    while (seconds <= 0 || static_cast<double>(rendered.size()) < seconds * kRate) {
        const std::size_t got = openmpt_module_read_float_mono(mod, kRate, block.size(), block.data());
        if (got == 0) break;
        rendered.insert(rendered.end(), block.begin(), block.begin() + static_cast<long>(got));
    }
    openmpt_module_destroy(mod);

    std::vector<double> ref = frame_energies(reference);
    std::vector<double> out = frame_energies(rendered);
    // A module that holds less of the song than the reference (its pattern
    // limit) is compared as far as it plays.
    std::size_t frames = std::min(ref.size(), out.size());
    if (seconds > 0) frames = std::min<std::size_t>(frames, static_cast<std::size_t>(seconds * 20));
    ref.resize(frames);
    out.resize(frames);
    if (frames == 0) {
        std::fprintf(stderr, "kervo_loudness: nothing to compare\n");
        return 1;
    }
    double ref_sum = 0;
    double out_sum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        ref_sum += ref[i];
        out_sum += out[i];
    }
    const double peak_db = 10.0 * std::log10(*std::max_element(ref.begin(), ref.end()) + 1e-20);
    const double offset_db = 10.0 * std::log10((ref_sum + 1e-20) / (out_sum + 1e-20));
    std::vector<double> differences;
    for (std::size_t i = 0; i < frames; ++i) {
        const double r = 10.0 * std::log10(ref[i] + 1e-20) - peak_db;
        const double m = 10.0 * std::log10(out[i] + 1e-20) + offset_db - peak_db;
        if (r < kFloorDb && m < kFloorDb) continue;
        differences.push_back(std::fabs(std::max(r, kFloorDb) - std::max(m, kFloorDb)));
    }
    std::sort(differences.begin(), differences.end());
    double mean = 0;
    for (double d : differences) mean += d;
    if (!differences.empty()) mean /= static_cast<double>(differences.size());
    const double p90 =
        differences.empty() ? 0.0 : differences[static_cast<std::size_t>(std::ceil(0.9 * differences.size())) - 1];
    std::printf("frames %zu mean_db %.2f p90_db %.2f set_volume %ld volume_slides %ld\n", differences.size(), mean, p90,
                set_volume, slides);
    return 0;
}
