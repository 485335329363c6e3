#pragma once
// Small helpers the kit tests share: synthetic sounds and a period measurement.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kervo::testing {

// `count` frames of a sine with `period` frames per cycle, at 3/4 of full scale.
inline std::vector<int16_t> sine_frames(std::size_t count, double period) {
    std::vector<int16_t> frames(count);
    for (std::size_t i = 0; i < count; ++i)
        frames[i] = static_cast<int16_t>(std::lround(24000.0 * std::sin(2 * M_PI * static_cast<double>(i) / period)));
    return frames;
}

// The period (in frames, fractional) near `expected` that best repeats
// `signal[first, first + count)`, by normalised autocorrelation, and how well
// it repeats. With `cyclic` the signal wraps within the range, as a loop does.
template <typename T>
std::pair<double, double> best_period(const std::vector<T>& signal, std::size_t first, std::size_t count,
                                      double expected, bool cyclic, double centre = 0.0) {
    const auto at = [&](double position) {
        if (cyclic) position = static_cast<double>(first) + std::fmod(position - static_cast<double>(first), static_cast<double>(count));
        const auto i = static_cast<std::size_t>(position);
        const double f = position - static_cast<double>(i);
        std::size_t j = i + 1;
        if (cyclic && j >= first + count) j = first;
        if (j >= signal.size()) j = signal.size() - 1;
        return (static_cast<double>(signal[i]) - centre) * (1 - f) + (static_cast<double>(signal[j]) - centre) * f;
    };
    // Compared over several cycles where a cycle is short, so that interpolating
    // between frames cannot bias the result.
    const double cycles = std::max(1.0, std::floor(std::min(256.0, static_cast<double>(count) / 4) / expected));
    // Without wrapping, the lagged copy has to stay inside the signal.
    // Searched within 3%, and never as far as the neighbouring multiple of the cycle.
    const double window = std::min(0.03, 0.4 / cycles);
    const auto reach = static_cast<std::size_t>(expected * cycles * (1 + window)) + 2;
    if (!cyclic) count = std::min(count, signal.size() > first + reach ? signal.size() - first - reach : 0);
    double best = -2, best_lag = expected * cycles;
    for (double lag = expected * cycles * (1 - window); lag <= expected * cycles * (1 + window);
         lag += expected * cycles / 20000.0) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t n = first; n < first + count; ++n) {
            const double a = static_cast<double>(signal[n]) - centre, b = at(static_cast<double>(n) + lag);
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        const double c = xy / std::sqrt(xx * yy + 1e-9);
        if (c > best) best = c, best_lag = lag;
    }
    return {best_lag / cycles, best};
}

// Normalised autocorrelation of `signal[first, first + count)` at a fractional lag.
template <typename T>
double correlation_at(const std::vector<T>& signal, std::size_t first, std::size_t count, double lag) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t n = first; n < first + count && n + static_cast<std::size_t>(lag) + 1 < signal.size(); ++n) {
        const double p = static_cast<double>(n) + lag;
        const auto i = static_cast<std::size_t>(p);
        const double f = p - static_cast<double>(i);
        const double a = signal[n], b = signal[i] * (1 - f) + signal[i + 1] * f;
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xy / std::sqrt(xx * yy + 1e-9);
}

inline double cents(double frequency, double reference) { return 1200.0 * std::log2(frequency / reference); }

}  // namespace kervo::testing
