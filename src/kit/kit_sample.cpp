#include "kit/kit_sample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "config/configuration.h"
#include "config/tuning.h"
#include "samples/reference_rate.h"
#include "samples/sample_files.h"

namespace kervo::kit {

namespace {

// Declared rates stay within 16 bits, as every reader of the kit expects; the
// data of a sound played far below its root may be at a higher rate, whose
// whole octaves then go into the "sample" line's note.
constexpr double kHighestDeclaredRate = 65535.0;
// The fastest data: a sound played more than about 70 semitones below its root
// is not worth more.
constexpr double kHighestRate = 4194304.0;
// Below this a sample would keep too little of its sound to be worth playing.
constexpr double kLowestRate = 500.0;
// Frames over which a sample that plays once is faded out, so it ends without a click.
constexpr std::size_t kFadeFrames = 32;
// The most input frames one kit sample reads (32 MiB of 16-bit data); a loop
// that ends later is played once instead, and a longer sound is cut.
constexpr std::size_t kMaxInputFrames = std::size_t{1} << 24;
// The widest filter, in input frames either side; only absurd rate ratios need more.
constexpr double kWidestFilter = 256.0;
constexpr double kLeastFactor = 1e-6;
// Loop lengths are searched within this fraction (about an eighth of a
// semitone) either side of the wanted one.
constexpr double kLoopWindow = 0.008;
// How far a loop's rate may move from the wanted one (half a semitone at most).
constexpr double kMostLoopStretch = 0.02;
// A loop shorter than this many output frames may be written two or more times
// over, which gives finer steps of its rate.
constexpr double kLongestLoopCopies = 16384.0;
constexpr int kMostLoopCopies = 16;
// Semitones: a tenth of a cent is no improvement worth a longer loop, a cent is close enough.
constexpr double kBetterError = 0.001;
constexpr double kGoodEnoughError = 0.01;
// Room left when a sound has to be shrunk to fit a module sample.
constexpr double kFitting = 0.99;
constexpr double kMostFactor = 1e6;
// Rates either side of the wanted one among which the best-tuned is chosen.
constexpr int kRateSearch = 8;

// 16-bit samples are resampled through a Kaiser-windowed sinc: the tent
// filter that 8-bit ones keep (their bytes stay those of earlier kits) lets
// sound above the new rate's half through at -13 dB, far above 16 bits'
// noise. The sinc passes up to 0.45 of the lower rate and reaches -60 dB
// (Kaiser beta 6) by about 0.56, over 16 periods of that rate either side.
constexpr double kSincPass = 0.45;
constexpr double kSincPeriods = 16.0;
constexpr double kKaiserBeta = 6.0;
constexpr int kKernelSteps = 8192;  // table steps over the half-width
// The widest sinc, in input frames either side: as for the tent, only absurd
// rate ratios need more, and then pass more than the new rate holds.
constexpr double kWidestSinc = kSincPeriods * kWidestFilter;

// The windowed sinc over u = distance / half-width, 0..1, a table of its
// values at kKernelSteps steps (and one past, 0, for the interpolation).
const std::vector<double>& sinc_kernel() {
    static const std::vector<double> table = [] {
        // I0, the modified Bessel function of the first kind, by its series.
        const auto bessel_i0 = [](double x) {
            double sum = 1, term = 1;
            for (int k = 1; k < 50; ++k) {
                term *= (x / (2 * k)) * (x / (2 * k));
                sum += term;
            }
            return sum;
        };
        constexpr double kPi = 3.14159265358979323846;
        std::vector<double> values(kKernelSteps + 2, 0.0);
        for (int n = 0; n <= kKernelSteps; ++n) {
            const double u = static_cast<double>(n) / kKernelSteps;
            const double y = 2 * kSincPass * kSincPeriods * u;  // zero crossings at whole y
            const double sinc = n == 0 ? 1.0 : std::sin(kPi * y) / (kPi * y);
            values[static_cast<std::size_t>(n)] = sinc * bessel_i0(kKaiserBeta * std::sqrt(1 - u * u)) / bessel_i0(kKaiserBeta);
        }
        return values;
    }();
    return table;
}

// How far (in semitones) a sample declared at `declared_rate` with `note` on
// its "sample" line sounds from the note the converter means to play, when its
// data really sound `key` at `real_rate`. The converter keeps whole semitones
// in the base note and eighths in the finetune; this is what is left over.
double tuning_error(uint32_t declared_rate, int16_t note, int16_t key, double real_rate) {
    Instrument probe;
    probe.rate = declared_rate;
    tune_instrument(probe, note);
    return key - probe.base_note + probe.finetune / 8.0 + 12.0 * std::log2(kReferenceRate / real_rate);
}

struct Declared {
    uint32_t rate = 0;
    int16_t note = 0;
    double error = 0;  // semitones, as tuning_error gives it
};

// The rate to declare, and the note to write, for data that sound `key` at
// `real_rate`: whole octaves above 16 bits go into the note, then the rate
// nearby whose tuning error is least is chosen. With `exact` the data will be
// resampled to the chosen rate itself, otherwise they stay at real_rate.
Declared best_declared(double real_rate, int16_t key, bool exact) {
    int octaves = 0;
    while (real_rate / std::exp2(octaves) > kHighestDeclaredRate) ++octaves;  // at most 6 for kHighestRate
    const double scale = std::exp2(octaves);
    Declared best;
    best.note = static_cast<int16_t>(key - 12 * octaves);
    best.error = 1e9;
    const long centre = std::lround(real_rate / scale);
    for (long r = centre - kRateSearch; r <= centre + kRateSearch; ++r) {
        if (r < 1 || r > static_cast<long>(kHighestDeclaredRate)) continue;
        const auto rate = static_cast<uint32_t>(r);
        const double error = tuning_error(rate, best.note, key, exact ? rate * scale : real_rate);
        if (std::fabs(error) < std::fabs(best.error) - 1e-12) best.rate = rate, best.error = error;
    }
    return best;
}

uint16_t words(std::size_t frames) { return static_cast<uint16_t>(frames / 2); }  // frames <= loop_frames

}  // namespace

KitSample make_kit_sample(SampleFile& file, const SoundFont& font, const PlayedZone& zone, double source_rate,
                          double target_rate, int16_t reference_key, const SampleShape& shape) {
    KitSample out;
    out.sixteen_bit = shape.sixteen_bit;
    const auto most_frames = static_cast<double>(shape.frames);
    const auto most_loop_frames = static_cast<double>(shape.loop_frames);
    const double wanted = std::clamp(target_rate, kLowestRate, kHighestRate);
    const std::size_t length = zone.end - zone.start;

    bool looped = zone.looped && zone.end_loop - zone.start <= kMaxInputFrames;
    // Output frames per input frame; the bounds only matter for absurd tunings.
    const auto bounded = [](double ratio) { return std::clamp(ratio, kLeastFactor, kMostFactor); };
    double factor = bounded(wanted / source_rate);
    std::size_t total = 0, loop_start = 0, loop_length = 0;
    if (looped) {
        // The converter keeps eighths of a semitone, so a loop's rate, which its
        // whole-word length fixes, may fall between them. Among the even loop
        // lengths within an eighth of a semitone of the wanted one (for short
        // loops also those holding the loop two or more times) the best-tuned
        // one is taken.
        const double in_loop = zone.end_loop - zone.start_loop;
        const double before_loop = zone.start_loop - zone.start;
        // The whole sample, the part before its loop and the loop each within the shape.
        double wanted_factor = std::min(factor, kFitting * most_frames / (before_loop + in_loop));
        if (before_loop > 0) wanted_factor = std::min(wanted_factor, kFitting * most_loop_frames / before_loop);
        wanted_factor = std::min(wanted_factor, kFitting * most_loop_frames / in_loop);
        bool have_close = false;
        double best_error = 0;        // of the best close length
        double best_stretch = 1e9;    // of the nearest length, taken when none is close enough
        for (int copies = 1; copies <= kMostLoopCopies; ++copies) {
            const double span = in_loop * copies;  // input frames the output loop covers
            const double frames = span * wanted_factor;
            if (frames > most_loop_frames || (copies > 1 && frames > kLongestLoopCopies)) break;
            const auto low = std::max<long long>(2, std::llround(std::floor(frames * (1 - kLoopWindow) / 2)));
            const auto high = std::max<long long>(low, std::llround(std::ceil(frames * (1 + kLoopWindow) / 2)));
            for (long long half = low; half <= high; ++half) {
                const double f = static_cast<double>(2 * half) / span;
                const auto start = 2 * static_cast<std::size_t>(std::llround(before_loop * f / 2));
                const auto candidate_total = start + static_cast<std::size_t>(2 * half);
                const double real_rate = source_rate * f;
                if (candidate_total > shape.frames || start > shape.loop_frames ||
                    static_cast<std::size_t>(2 * half) > shape.loop_frames || real_rate > kHighestRate)
                    continue;
                // A loop stretched further than this would move the base note.
                const double stretch = std::fabs(f / wanted_factor - 1);
                const bool close = stretch <= kMostLoopStretch;
                if (!close && (have_close || stretch >= best_stretch)) continue;
                const Declared declared = best_declared(real_rate, reference_key, false);
                const double error = std::fabs(declared.error);
                if (!close || !have_close || error < best_error - kBetterError) {
                    if (close) have_close = true, best_error = error;
                    else best_stretch = stretch;
                    factor = f;
                    loop_start = start;
                    loop_length = static_cast<std::size_t>(2 * half);
                    total = candidate_total;
                    out.rate = declared.rate;
                    out.note = declared.note;
                }
            }
            if (have_close && best_error < kGoodEnoughError) break;
        }
        looped = have_close || best_stretch < 1e9;
    }
    if (!looped) {
        const Declared declared = best_declared(wanted, reference_key, true);
        out.rate = declared.rate;
        out.note = declared.note;
        factor = bounded(declared.rate * std::exp2((reference_key - declared.note) / 12.0) / source_rate);
        total = std::min<std::size_t>(static_cast<std::size_t>(static_cast<double>(length) * factor), shape.frames) &
                ~std::size_t{1};
    }

    // 8-bit: a tent filter as wide as the step between output frames, linear
    // interpolation when upsampling, a low-pass that keeps aliasing down when
    // going down. 16-bit: the windowed sinc, as wide as kSincPeriods periods
    // of the lower rate. Either is divided by its weights, so that silence
    // and steady levels keep their value.
    const double half_width = shape.sixteen_bit ? std::min(kSincPeriods / std::min(factor, 1.0), kWidestSinc)
                                                : std::clamp(1.0 / factor, 1.0, kWidestFilter);
    const std::vector<double>& kernel = sinc_kernel();
    const double steps_per_frame = kKernelSteps / half_width;
    // The filter's weight at a distance of `d` input frames, 0 outside.
    const auto weight = [&](double d) {
        if (!shape.sixteen_bit) return 1.0 - d / half_width;
        const double at = d * steps_per_frame;
        if (at >= kKernelSteps) return 0.0;
        const auto n = static_cast<std::size_t>(at);
        return kernel[n] + (kernel[n + 1] - kernel[n]) * (at - static_cast<double>(n));
    };
    const double last_position = looped ? static_cast<double>(zone.end_loop - zone.start)
                                        : static_cast<double>(total) / factor;
    const std::size_t needed = std::min<std::size_t>(
        {length, static_cast<std::size_t>(last_position + half_width) + 2, kMaxInputFrames});
    const std::vector<int16_t> in = read_sample_frames(file, font, zone.start, static_cast<uint32_t>(needed));
    const int64_t loop_first = int64_t{zone.start_loop} - zone.start;
    const int64_t loop_end = int64_t{zone.end_loop} - zone.start;
    const auto frame = [&](int64_t i) -> double {
        if (i < 0) i = 0;
        if (looped && i >= loop_end) i = loop_first + (i - loop_first) % (loop_end - loop_first);
        return i < static_cast<int64_t>(in.size()) ? in[static_cast<std::size_t>(i)] : 0.0;
    };

    out.data.resize(shape.sixteen_bit ? 2 * total : total);
    for (std::size_t j = 0; j < total; ++j) {
        const double x = looped ? static_cast<double>(loop_first) +
                                      (static_cast<double>(j) - static_cast<double>(loop_start)) / factor
                                : static_cast<double>(j) / factor;
        double sum = 0, weights = 0;
        for (auto i = static_cast<int64_t>(std::ceil(x - half_width)); i <= static_cast<int64_t>(std::floor(x + half_width)); ++i) {
            const double w = weight(std::fabs(static_cast<double>(i) - x));
            if (w == 0 || (!shape.sixteen_bit && w <= 0)) continue;
            sum += w * frame(i);
            weights += w;
        }
        double value = weights > 0 ? sum / weights : 0.0;
        if (!looped && j + kFadeFrames >= total) value *= static_cast<double>(total - 1 - j) / kFadeFrames;
        if (shape.sixteen_bit) {
            const auto frame16 = static_cast<uint16_t>(std::clamp<long>(std::lround(value), -32768, 32767));
            out.data[2 * j] = static_cast<uint8_t>(frame16 & 0xFF);
            out.data[2 * j + 1] = static_cast<uint8_t>(frame16 >> 8);
        } else {
            const long byte = std::clamp<long>(std::lround(value / 256.0), -128, 127);
            out.data[j] = static_cast<uint8_t>(byte + 128);
        }
    }
    if (looped) {
        out.loop_start_words = words(loop_start);
        out.loop_length_words = words(loop_length);
    }
    return out;
}

}  // namespace kervo::kit
