#pragma once
// Modules heard in stereo: libopenmpt's rendering of a module file, and what
// the tests measure of it over a stretch of time, where the sound stands
// between left and right and at what frequency it plays. Empty without
// libopenmpt, so that a test can skip.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/pitch.h"

#ifdef KERVO_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

namespace kervo::testing {

struct StereoAudio {
    static constexpr int kRate = 44100;
    std::vector<float> left;
    std::vector<float> right;

    bool empty() const { return left.empty(); }
    double seconds() const { return static_cast<double>(left.size()) / kRate; }

    // Where the sound of [from, to) seconds stands: (R - L) / (R + L) of the
    // two sides' RMS amplitudes, -1 all left, 0 centre, 1 all right; NaN
    // for silence.
    double balance(double from, double to) const {
        const auto [first, last] = frames(from, to);
        double l = 0, r = 0;
        for (std::size_t i = first; i < last; ++i) {
            l += static_cast<double>(left[i]) * left[i];
            r += static_cast<double>(right[i]) * right[i];
        }
        l = std::sqrt(l);
        r = std::sqrt(r);
        if (l + r < 1e-6) return std::numeric_limits<double>::quiet_NaN();
        return (r - l) / (r + l);
    }

    // The RMS amplitude of both sides over [from, to) seconds, 0..1.
    double level(double from, double to) const {
        const auto [first, last] = frames(from, to);
        double sum = 0;
        for (std::size_t i = first; i < last; ++i)
            sum += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
        return last > first ? std::sqrt(sum / (2.0 * static_cast<double>(last - first))) : 0.0;
    }

    // The frequency in Hz of the sound of [from, to) seconds, both sides
    // mixed: first from the rising zero crossings, then refined by the lag
    // at which the signal repeats best (support/pitch.h), which no crossing
    // that an interpolating player blurs can shift. NaN for a stretch with
    // fewer than two whole cycles.
    double frequency(double from, double to) const {
        const auto [first, last] = frames(from, to);
        std::vector<double> mixed;
        mixed.reserve(last - first);
        for (std::size_t i = first; i < last; ++i) mixed.push_back(static_cast<double>(left[i]) + right[i]);
        double mean = 0;
        for (double v : mixed) mean += v;
        mean /= std::max<std::size_t>(mixed.size(), 1);
        double first_crossing = -1, last_crossing = -1;
        int cycles = 0;
        for (std::size_t i = 1; i < mixed.size(); ++i) {
            const double a = mixed[i - 1] - mean, b = mixed[i] - mean;
            if (a < 0 && b >= 0) {
                const double at = static_cast<double>(i - 1) + a / (a - b);
                if (first_crossing < 0) {
                    first_crossing = at;
                } else {
                    ++cycles;
                }
                last_crossing = at;
            }
        }
        if (cycles < 2) return std::numeric_limits<double>::quiet_NaN();
        const double period = (last_crossing - first_crossing) / cycles;
        // Compared over the stretch less one period, so that the lagged copy stays inside it.
        const auto count = static_cast<std::size_t>(static_cast<double>(mixed.size()) - 1.2 * period);
        const auto [refined, repeats] = best_period(mixed, 0, count, period, false, mean);
        return kRate / (repeats > 0.9 ? refined : period);
    }

private:
    std::pair<std::size_t, std::size_t> frames(double from, double to) const {
        const auto clip = [this](double seconds) {
            return std::min(left.size(), static_cast<std::size_t>(std::max(0.0, seconds) * kRate));
        };
        return {clip(from), std::max(clip(from), clip(to))};
    }
};

// `seconds` of a module file rendered by libopenmpt in stereo at 44.1 kHz
// (less when the song ends first); empty without libopenmpt or when it
// refuses the file.
inline StereoAudio render_stereo(const std::vector<uint8_t>& bytes, double seconds) {
    StereoAudio audio;
#ifdef KERVO_HAVE_OPENMPT
    openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (module == nullptr) return audio;
    const auto wanted = static_cast<std::size_t>(seconds * StereoAudio::kRate);
    audio.left.resize(wanted);
    audio.right.resize(wanted);
    std::size_t done = 0;
    while (done < wanted) {
        const std::size_t got = openmpt_module_read_float_stereo(module, StereoAudio::kRate, wanted - done,
                                                                 audio.left.data() + done, audio.right.data() + done);
        if (got == 0) break;
        done += got;
    }
    openmpt_module_destroy(module);
    audio.left.resize(done);
    audio.right.resize(done);
#else
    (void)bytes;
    (void)seconds;
#endif
    return audio;
}

// `count` bytes of a sine of `period` bytes, 8-bit signed, amplitude 100:
// a sample whose pitch a rendering shows plainly.
inline std::vector<uint8_t> sine_bytes(std::size_t count, std::size_t period) {
    std::vector<uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(static_cast<int8_t>(
            std::lround(100.0 * std::sin(2.0 * 3.14159265358979323846 * static_cast<double>(i) / static_cast<double>(period)))));
    return out;
}

}  // namespace kervo::testing
