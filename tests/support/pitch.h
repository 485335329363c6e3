#pragma once
// Pitch measurements for rendered audio and sample data: how well a signal
// repeats itself a fractional lag later, the lag near a guess at which it
// repeats best, and the distance between two frequencies in cents.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace kervo::testing {

// Normalised autocorrelation of `signal[first, first + count)`, less `centre`,
// with itself `lag` frames later (interpolated between frames). With `cyclic`
// the lagged copy wraps within the range, as a loop plays; without, the sum
// stops where the lagged copy would leave the signal.
template <typename T>
double correlation(const std::vector<T>& signal, std::size_t first, std::size_t count, double lag, bool cyclic = false,
                   double centre = 0.0) {
    const auto at = [&](double position) {
        if (cyclic)
            position = static_cast<double>(first) +
                       std::fmod(position - static_cast<double>(first), static_cast<double>(count));
        const auto i = static_cast<std::size_t>(position);
        const double f = position - static_cast<double>(i);
        std::size_t j = i + 1;
        if (cyclic && j >= first + count) j = first;
        if (j >= signal.size()) j = signal.size() - 1;
        return (static_cast<double>(signal[i]) - centre) * (1 - f) + (static_cast<double>(signal[j]) - centre) * f;
    };
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t n = first; n < first + count; ++n) {
        if (!cyclic && n + static_cast<std::size_t>(lag) + 1 >= signal.size()) break;
        const double a = static_cast<double>(signal[n]) - centre, b = at(static_cast<double>(n) + lag);
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xy / std::sqrt(xx * yy + 1e-9);
}

// The lag within `window` (a fraction of `lag`) either side of `lag`, tried in
// steps of `step` frames, at which the signal repeats best, and that correlation.
template <typename T>
std::pair<double, double> best_lag(const std::vector<T>& signal, std::size_t first, std::size_t count, double lag,
                                   double window, double step, bool cyclic = false, double centre = 0.0) {
    double best = -2, best_at = lag;
    for (double l = lag * (1 - window); l <= lag * (1 + window); l += step) {
        const double c = correlation(signal, first, count, l, cyclic, centre);
        if (c > best) best = c, best_at = l;
    }
    return {best_at, best};
}

// The period (in frames, fractional) near `expected` that best repeats
// `signal[first, first + count)`, and how well it repeats. With `cyclic` the
// signal wraps within the range, as a loop does.
template <typename T>
std::pair<double, double> best_period(const std::vector<T>& signal, std::size_t first, std::size_t count,
                                      double expected, bool cyclic, double centre = 0.0) {
    // Compared over several cycles where a cycle is short, so that interpolating
    // between frames cannot bias the result.
    const double cycles = std::max(1.0, std::floor(std::min(256.0, static_cast<double>(count) / 4) / expected));
    // Searched within 3%, and never as far as the neighbouring multiple of the cycle.
    const double window = std::min(0.03, 0.4 / cycles);
    // Without wrapping, the lagged copy has to stay inside the signal.
    const auto reach = static_cast<std::size_t>(expected * cycles * (1 + window)) + 2;
    if (!cyclic) count = std::min(count, signal.size() > first + reach ? signal.size() - first - reach : 0);
    const auto [lag, repeat] =
        best_lag(signal, first, count, expected * cycles, window, expected * cycles / 20000.0, cyclic, centre);
    return {lag / cycles, repeat};
}

inline double cents(double frequency, double reference) { return 1200.0 * std::log2(frequency / reference); }

}  // namespace kervo::testing
