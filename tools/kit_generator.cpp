// kervo_kit_generator: synthesises the bundled General MIDI kit (sample files and
// the three configurations, MOD, MTM and XM, that map every program and drum
// key to them).
//
//   kervo_kit_generator DIR
//
// Every sound is computed here from simple waveforms and a fixed-seed random
// generator, so the output is the same bytes on every run. The kit uses every
// kind of sample file the converter reads: 8-bit and 16-bit WAVE (one in stereo,
// one with an odd-sized chunk before its data), Creative Voice files and raw
// signed 8-bit data.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/note_name.h"
#include "config/tuning.h"
#include "base/byte_io.h"
#include "samples/sample_writing.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// xorshift64*: small, fast and the same on every platform.
class Prng {
public:
    // The seed must not be zero: shifting and xoring zero gives zero again, so next() would return
    // 0 for ever.
    explicit Prng(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        // The multiplication mixes the state and the upper 32 bits are returned, as the low bits
        // of such a product are the least random. The product is not stored: the state itself
        // moves on by the three shifts alone.
        return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1DULL) >> 32);
    }
    // Uniform in [-1, 1).
    double bipolar() { return static_cast<double>(next()) / 2147483648.0 - 1.0; }

private:
    uint64_t state_;
};

// Decides only how encode() writes the frames; the synthesis works in doubles whatever the format.
// Wave8, Voc and Raw store one byte a frame, Wave16 two, and Wave16Stereo four.
enum class Format { Wave8, Wave16, Wave16Stereo, Voc, Raw };

// One sound from its synthesis to its file. The name does triple duty: it is the file name, the
// key by which programs() and drums() refer to the sound, and the source of the stem from which
// envelope_line() chooses a release. Renaming a sample means changing it in all those places.
struct Sample {
    std::string name;
    Format format = Format::Wave8;
    uint32_t rate = 16000;          // Hz, as the file declares it
    uint8_t voc_time_constant = 0;  // VOC only: rate = 1000000 / (256 - tc)
    int note = 60;                  // MIDI note sounded when played at its own rate
    std::vector<double> frames;     // -1..1
    // Loop points are kept even because configuration() writes them halved, in two-byte words: a
    // start of 7728 frames becomes 3864, and an odd one would lose a frame.
    uint32_t loop_start = 0;        // frames; always even
    uint32_t loop_length = 0;       // frames; always even, 0 = no loop
    std::string comment;
};

// Equal temperament around note 69 at 440 Hz, twelve notes to a doubling: note 81 gives 880 Hz and
// note 60 about 261.6 Hz.
double note_frequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// The note that the converter will take as the sample's base note: the note
// heard when the sample plays at the reference rate.
int base_note(const Sample& s) {
    // Asks the converter's own tuning code instead of repeating its arithmetic, so the two cannot
    // drift apart. The result goes only into the comment above each sample line in the
    // configuration, not into a setting.
    kervo::Instrument instrument;
    instrument.rate = s.rate;
    kervo::tune_instrument(instrument, static_cast<int16_t>(s.note));
    return instrument.base_note;
}

// A sustained tone loops over `length` frames holding exactly `cycles` periods,
// so any loop start inside the steady part joins without a click. The pair is
// chosen among even lengths in [min_length, max_length] to hit the frequency.
struct LoopPlan {
    // Both stay 0 when plan_loop() finds no candidate. sustained() divides by the length, so its
    // callers must pass a range that holds at least one period; the kit's ranges hold 14 or more.
    uint32_t length = 0;
    uint32_t cycles = 0;
};

// Tries each second length from min_length up, which must therefore be even for the result to be
// even, and rounds the number of periods it holds to a whole one. At 16000 Hz and 440 Hz, 1800
// frames hold 49.5 periods and round to 50, a little sharp; 2000 frames hold exactly 55, so {2000,
// 55} wins.
LoopPlan plan_loop(uint32_t rate, double frequency, uint32_t min_length, uint32_t max_length) {
    LoopPlan best;
    double best_error = 1e9;
    for (uint32_t length = min_length; length <= max_length; length += 2) {
        const double exact = frequency * length / rate;
        const auto cycles = static_cast<uint32_t>(std::lround(exact));
        if (cycles == 0) continue;
        // The error is measured in octaves, so being sharp or flat by the same interval counts the
        // same, and long and short lengths compare fairly. The strict comparison below keeps the
        // shortest of equally good lengths.
        const double error = std::fabs(std::log2(cycles / exact));
        if (error < best_error) {
            best_error = error;
            best = {length, cycles};
        }
    }
    return best;
}

// Harmonic amplitudes of the basic waveforms up to harmonic `count`; the tone
// builder leaves out those above the Nyquist frequency.
std::vector<double> harmonics_of(const std::string& wave, int count) {
    // One element more than `count`, so that harmonic h stands at index h and index 0 stays
    // unused, as sustained() expects. A wave name that matches none of the branches leaves all
    // amplitudes 0, which is silence.
    std::vector<double> a(static_cast<std::size_t>(count) + 1, 0.0);
    for (int h = 1; h <= count; ++h) {
        const auto i = static_cast<std::size_t>(h);
        if (wave == "sine") a[i] = h == 1 ? 1.0 : 0.0;
        else if (wave == "saw") a[i] = 1.0 / h;
        else if (wave == "square") a[i] = h % 2 ? 1.0 / h : 0.0;
        else if (wave == "triangle") a[i] = h % 2 ? ((h / 2) % 2 ? -1.0 : 1.0) / (h * h) : 0.0;
        else if (wave == "pulse") a[i] = std::sin(kPi * h * 0.25) / h;  // 25% duty
    }
    return a;
}

// The defaults describe a plain steady tone with a 10 ms attack, so a shape sets only what
// differs. `sustain` has an effect only when decay_s is above 0; with no decay the level stays at
// 1 after the attack.
struct ToneShape {
    std::vector<double> harmonics;  // amplitude of harmonic h at index h
    double attack_s = 0.01;
    double decay_s = 0.0;           // time constant of the fall to `sustain`
    double sustain = 1.0;
    double vibrato_cents = 0.0;     // one vibrato cycle per loop
    double chorus_cents = 0.0;      // a second voice detuned by vibrato of opposite phase
    double breath = 0.0;            // looped noise mixed in
    double hold_decay_s = 0.0;      // >0: harmonics fade faster with height before the hold
};

// A sustained, looped tone: attack and decay in front, then one steady loop.
Sample sustained(const std::string& name, Format format, uint32_t rate, int note, const ToneShape& shape,
                 uint32_t min_loop, uint32_t max_loop, Prng& prng) {
    Sample s;
    s.name = name;
    s.format = format;
    s.rate = rate;
    s.note = note;
    const LoopPlan plan = plan_loop(rate, note_frequency(note), min_loop, max_loop);
    // The part before the loop lasts the attack plus four time constants of the slower decay,
    // after which less than 2% of the fall is left (e^-4 is 0.018), so holding the level in the
    // loop is not heard as a step. For the piano shape that is 0.003 + 4 * 0.12 = 0.483 s, or 7728
    // frames at 16000 Hz.
    const double settle_s = shape.attack_s + 4.0 * std::max(shape.decay_s, shape.hold_decay_s);
    auto front = static_cast<uint32_t>(settle_s * rate);
    // Rounds an odd count up, to keep loop_start even.
    front += front % 2;
    s.loop_start = front;
    s.loop_length = plan.length;
    const uint32_t total = front + plan.length;
    // The pitch the loop really has, which can differ slightly from the note's. The attack uses it
    // too, so the tone does not change pitch on entering the loop.
    const double frequency = static_cast<double>(plan.cycles) * rate / plan.length;

    std::vector<double> noise(plan.length);
    // Shapes without breath draw nothing from the generator here; one with breath draws two
    // numbers for each frame of the loop. Giving a shape breath, or changing its loop range,
    // therefore shifts the random numbers of the samples made after it.
    if (shape.breath > 0) {
        // Low-passed noise, run twice round the loop so its start joins its end.
        double state = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (auto& n : noise) {
                // A one-pole low-pass: the state moves 30% of the way towards each new random
                // value, which takes the hiss off the noise.
                state += 0.3 * (prng.bipolar() - state);
                n = state;
            }
    }
    // Harmonics above 90% of the Nyquist frequency would alias.
    const double nyquist = rate * 0.45;
    // Turns a pitch swing in cents into the size of a phase swing in periods. The phase is cycles
    // * x + depth * sin(2 pi x) with x running from 0 to 1 over the loop, so its slope swings by 2
    // pi * depth around `cycles`. Setting that share equal to the wanted ratio gives the formula:
    // 8 cents is a ratio of 1.00463, and with 25 cycles the depth is 0.0184 periods. Zero cents
    // gives zero.
    const auto depth = [&](double cents) {
        return (std::pow(2.0, cents / 1200.0) - 1.0) * plan.cycles / (2.0 * kPi);
    };
    const double vibrato = depth(shape.vibrato_cents);
    const double chorus = depth(shape.chorus_cents);
    s.frames.resize(total);
    for (uint32_t i = 0; i < total; ++i) {
        // Phase, vibrato and noise depend on the frame only through this remainder, so they repeat
        // every plan.length frames from the very start. That is why the loop can begin at `front`
        // without `front` being a multiple of the loop length.
        const uint32_t in_loop = i % plan.length;
        const double lfo = std::sin(2.0 * kPi * in_loop / plan.length);
        // The whole periods are removed in 64-bit integers before the division, so the phase is an
        // exact fraction that comes out identical on every pass. Multiplying a growing time by the
        // frequency would gather rounding errors.
        const double base_phase =
            static_cast<double>((uint64_t{plan.cycles} * in_loop) % plan.length) / plan.length;
        // Stopping the clock at `front` freezes the envelope and the fading of the harmonics for
        // the loop; if they went on falling, the end of the loop would be quieter than its start
        // and each repeat would jump.
        const double t = static_cast<double>(std::min(i, front)) / rate;  // envelope holds in the loop
        double value = 0;
        for (std::size_t h = 1; h < shape.harmonics.size(); ++h) {
            // The limit is 7200 Hz at a rate of 16000. Note 72 is about 523 Hz, so its harmonic 13
            // (6802 Hz) still sounds and harmonic 14 (7325 Hz) is dropped. The same shape is thus
            // duller in a high sample than in a low one.
            if (shape.harmonics[h] == 0.0 || frequency * static_cast<double>(h) > nyquist) continue;
            double amplitude = shape.harmonics[h];
            if (shape.hold_decay_s > 0) {
                // The time constant shrinks with the root of the harmonic's number, so harmonic 4
                // fades twice as fast as the first. Each one falls to a quarter of its amplitude,
                // not to nothing, which leaves some brightness for the held loop.
                const double tau = shape.hold_decay_s / std::sqrt(static_cast<double>(h));
                amplitude *= 0.25 + 0.75 * std::exp(-t / tau);
            }
            const double hh = static_cast<double>(h);
            value += amplitude * std::sin(2.0 * kPi * hh * (base_phase + vibrato * lfo));
            // The minus sign makes this voice flat while the first one is sharp, and they meet
            // again twice in each loop. It is added at full amplitude, so the sum can reach about
            // twice the level; normalise() brings that back later.
            if (chorus > 0) value += amplitude * std::sin(2.0 * kPi * hh * (base_phase - chorus * lfo));
        }
        if (shape.breath > 0) value += shape.breath * noise[in_loop];
        // A straight rise to 1, then, with a decay, an exponential fall towards `sustain`. For the
        // piano shape the level at the loop is 0.3 + 0.7 * e^-4.8, about 0.306. An attack of 0
        // does not divide by zero, since t is never below 0.
        double envelope = t < shape.attack_s ? t / shape.attack_s : 1.0;
        if (shape.decay_s > 0 && t >= shape.attack_s)
            envelope = shape.sustain + (1.0 - shape.sustain) * std::exp(-(t - shape.attack_s) / shape.decay_s);
        s.frames[i] = value * envelope;
    }
    return s;
}

// Plucked string (Karplus-Strong with an all-pass for the fractional part of the
// period, so the pitch is exact): no loop, it dies away by itself.
Sample plucked(const std::string& name, Format format, uint32_t rate, int note, double brightness, double loss,
               double buzz, uint32_t length, Prng& prng) {
    Sample s;
    s.name = name;
    s.format = format;
    s.rate = rate;
    s.note = note;
    // The length of one period in frames, generally not whole: note 52 at 16000 Hz gives 97.08.
    // The delay line can hold only whole frames, so the rest has to come from the two filters in
    // the loop.
    const double period = rate / note_frequency(note);
    // The averaging filter delays by half a frame; the all-pass takes the rest.
    const auto delay = std::max<std::size_t>(2, static_cast<std::size_t>(std::floor(period - 0.5 - 0.1)));
    // For that period of 97.08 the line takes 96 frames and the averaging 0.5, which leaves 0.58
    // for the all-pass and a coefficient of 0.42 / 1.58 = 0.27. The extra 0.1 subtracted in the
    // delay keeps the fraction from 0.1 to 1.1 and so the coefficient below 0.82; near 1 the
    // all-pass would itself ring.
    const double fraction = period - 0.5 - static_cast<double>(delay);
    const double coefficient = (1.0 - fraction) / (1.0 + fraction);
    std::vector<double> line(delay);
    double smooth = 0;
    // The pluck is one line full of noise. `brightness` is the share of the way the low-pass moves
    // to each random value: 1 would leave the noise as it is, and 0.35, as for the bass, makes a
    // darker pluck.
    for (auto& v : line) {
        smooth += brightness * (prng.bipolar() - smooth);
        v = smooth;
    }
    double previous = 0, ap_in = 0, ap_out = 0;
    s.frames.resize(length);
    std::size_t at = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const double current = line[at];
        // Averaging two neighbouring frames weakens high harmonics more than low ones on each trip
        // round the line, so the tone grows duller as it dies. `loss` scales the whole trip: at
        // 0.998, a hundred trips leave about 82%.
        const double averaged = loss * 0.5 * (current + previous);
        previous = current;
        // First-order all-pass: it changes no level, only delays, so it corrects the pitch without
        // altering the decay. ap_in and ap_out hold its last input and output and must be updated
        // after this line, not before.
        const double out = coefficient * averaged + ap_in - coefficient * ap_out;
        ap_in = averaged;
        ap_out = out;
        double fed = out;
        // Soft clipping inside the feedback. The divisor keeps a value of 1 at 1, while small
        // values grow: with a buzz of 1.5 by about 2.5 times a trip. The string is thus driven
        // into the bend of the curve over and over, which adds harmonics.
        if (buzz > 0) fed = std::tanh(fed * (1.0 + buzz)) / std::tanh(1.0 + buzz);
        line[at] = fed;
        at = (at + 1) % delay;
        // A straight fade over the last 15%: for 11000 frames it starts after frame 9350 and the
        // last frame keeps 1/1650. The output is the value read before the line was rewritten, so
        // the sound starts with the noise of the pluck itself.
        const double fade = i > length * 0.85 ? (length - i) / (length * 0.15) : 1.0;
        s.frames[i] = current * fade;
    }
    return s;
}

// Struck tone made of harmonics that each die away, higher ones faster.
Sample struck(const std::string& name, Format format, uint32_t rate, int note,
              const std::vector<std::pair<double, double>>& partials, double decay_s, uint32_t length) {
    Sample s;
    s.name = name;
    s.format = format;
    s.rate = rate;
    s.note = note;
    const double f = note_frequency(note);
    s.frames.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        // Each partial is a frequency ratio and an amplitude. The ratio also divides the decay
        // time: for the marimba, with 0.25 s, the partial at ratio 4 has a time constant of 0.0625
        // s. Partials above 0.45 of the rate are left out, as in sustained().
        for (const auto& [ratio, amplitude] : partials) {
            if (f * ratio > rate * 0.45) continue;
            v += amplitude * std::exp(-t * ratio / decay_s) * std::sin(2.0 * kPi * f * ratio * t);
        }
        // A rise over 2 ms, from exactly 0 at the first frame, softens the onset of the strike.
        const double attack = std::min(1.0, t / 0.002);
        s.frames[i] = v * attack;
    }
    return s;
}

// Two-pole band-pass (constant peak gain), for shaping noise.
class BandPass {
public:
    // The usual second-order band-pass, divided through by a0, with a gain of 1 at the centre. A
    // higher q gives a narrower band. Its coefficient for the previous input is zero, which is why
    // there is no b1_. The centre must lie below half the rate.
    BandPass(double rate, double centre, double q) {
        const double w = 2.0 * kPi * centre / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0_ = alpha / a0;
        b2_ = -alpha / a0;
        a1_ = -2.0 * std::cos(w) / a0;
        a2_ = (1.0 - alpha) / a0;
    }
    // Keeps the last two inputs and outputs, so frames must be passed in order and each sound
    // needs a filter of its own; a shared one would carry the tail of one sound into the next.
    double operator()(double x) {
        const double y = b0_ * x + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    double b0_, b2_, a1_, a2_;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// Gives the drum builders a silent sample of the right length with no loop, which they then fill.
// An odd length gets one more frame: 0.15 s at 22222 Hz is 3333 frames and becomes 3334.
Sample drum_base(const std::string& name, Format format, uint32_t rate, int note, double seconds) {
    Sample s;
    s.name = name;
    s.format = format;
    s.rate = rate;
    s.note = note;
    auto length = static_cast<uint32_t>(seconds * rate);
    s.frames.resize(length + length % 2);
    return s;
}

// A sine whose pitch falls from `start_hz` to `end_hz`: kick and toms.
Sample pitched_drum(const std::string& name, Format format, uint32_t rate, int note, double start_hz, double end_hz,
                    double sweep_s, double decay_s, double click, double seconds, Prng& prng) {
    Sample s = drum_base(name, format, rate, note, seconds);
    double phase = 0;
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f = end_hz + (start_hz - end_hz) * std::exp(-t / sweep_s);
        // The phase is summed up frame by frame, in periods, because the frequency changes all the
        // time; sin(2 pi f t) with a falling f would sound at the wrong pitch. For the kick, f
        // falls from 160 Hz towards 49 Hz and is about 90 Hz after the first 30 ms.
        phase += f / rate;
        const double body = std::sin(2.0 * kPi * phase) * std::exp(-t / decay_s);
        // The noise of the beater, gone within a few milliseconds. One random number is drawn for
        // every frame, even when `click` is 0, so the length of a drum decides how far the
        // generator moves on.
        const double hit = click * prng.bipolar() * std::exp(-t / 0.004);
        s.frames[i] = (body + hit) * std::min(1.0, t / 0.001);
    }
    return s;
}

// Band-passed noise with an optional tone under it: snare, hats, cymbals, shakers.
Sample noise_drum(const std::string& name, Format format, uint32_t rate, double centre_hz, double q, double decay_s,
                  double tone_hz, double tone_level, double seconds, Prng& prng) {
    Sample s = drum_base(name, format, rate, 60, seconds);
    BandPass filter(rate, centre_hz, q);
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double n = filter(prng.bipolar()) * std::exp(-t / decay_s);
        // The tone dies with its own fixed time constant of 50 ms, whatever the decay of the
        // noise. A sound that needs no tone passes 0 for its level, as the shaker does.
        const double tone = tone_level * std::sin(2.0 * kPi * tone_hz * t) * std::exp(-t / 0.05);
        s.frames[i] = (n + tone) * std::min(1.0, t / 0.001);
    }
    return s;
}

// Metallic ring from square waves at unrelated frequencies, as cymbals and bells of
// drum machines make it, mixed with noise.
Sample metal_drum(const std::string& name, Format format, uint32_t rate, double scale, double decay_s,
                  double noise_level, double seconds, Prng& prng) {
    static const double kRatios[] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    Sample s = drum_base(name, format, rate, 60, seconds);
    // The centre follows `scale` but stops at 0.4 of the rate, to stay inside what the filter can
    // handle: the jingle bell's 7000 * 2.2 = 15400 Hz becomes 8820 Hz at a rate of 22050.
    BandPass filter(rate, std::min(rate * 0.4, 7000.0 * scale), 0.8);
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0;
        for (double r : kRatios) v += std::sin(2.0 * kPi * r * scale * t) > 0 ? 1.0 : -1.0;
        // Six waves of plus or minus 1 are divided by 6, so the ring stays within 1 and
        // noise_level reads as the noise's level relative to it. Above 1, as for the crash, the
        // noise outweighs the ring.
        v = v / 6.0 + noise_level * prng.bipolar();
        s.frames[i] = filter(v) * std::exp(-t / decay_s) * std::min(1.0, t / 0.001);
    }
    return s;
}

// Two tones through a band-pass: cowbell, wood block, triangle.
Sample two_tone(const std::string& name, Format format, uint32_t rate, int note, double f1, double f2, bool square,
                double decay_s, double seconds) {
    Sample s = drum_base(name, format, rate, note, seconds);
    BandPass filter(rate, (f1 + f2) / 2.0, 1.2);
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double a = std::sin(2.0 * kPi * f1 * t), b = std::sin(2.0 * kPi * f2 * t);
        if (square) {
            a = a > 0 ? 1.0 : -1.0;
            b = b > 0 ? 1.0 : -1.0;
        }
        // Only the square waves go through the filter, centred midway between the two tones, 716
        // Hz for the cowbell. Sine tones have no harmonics to shape and are mixed directly, the
        // second at 0.6.
        const double v = square ? filter(a + b) : (a + 0.6 * b);
        s.frames[i] = v * std::exp(-t / decay_s) * std::min(1.0, t / 0.0005);
    }
    return s;
}

Sample clap(Prng& prng) {
    Sample s = drum_base("clap.wav", Format::Wave8, 16000, 60, 0.3);
    BandPass filter(16000, 1200, 1.5);
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        // Three short slaps, then the room.
        double envelope = std::exp(-t / 0.08);
        // Whichever is louder counts, the room or the slap. At 11 ms the room's envelope has
        // fallen to 0.87 and the second slap lifts it back to 1; a moment later the slap, with its
        // 3 ms decay, is below the room again.
        for (double start : {0.0, 0.011, 0.022})
            if (t >= start && t < start + 0.011) envelope = std::max(envelope, std::exp(-(t - start) / 0.003));
        s.frames[i] = filter(prng.bipolar()) * envelope;
    }
    return s;
}

// A record moved under the needle: a buzzy tone and its noise, read at a speed
// that rises from rest and falls back. A push speeds up fast and slows slowly,
// a pull the other way round.
Sample scratch(const std::string& name, bool push, Prng& prng) {
    Sample s = drum_base(name, Format::Wave8, 16000, 60, 0.25);
    BandPass filter(16000, 1400, 0.8);
    // x runs from 0 to 1 over the sound, and the speed climbs a quarter sine to 1 at peak_at, then
    // falls a quarter cosine to 0 at the end. Both halves equal 1 at peak_at, so the pitch does
    // not jump there.
    const double seconds = 0.25, peak_at = push ? 0.3 : 0.7;
    double phase = 0;
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const double x = static_cast<double>(i) / 16000 / seconds;
        const double speed = x < peak_at ? std::sin(kPi / 2 * x / peak_at)
                                         : std::cos(kPi / 2 * (x - peak_at) / (1.0 - peak_at));
        // The sawtooth runs from 52.5 Hz at rest (350 * 0.15) to 402.5 Hz at full speed. The phase
        // is summed up because the speed changes from frame to frame.
        phase += 350.0 * (0.15 + speed) / 16000;
        const double buzz = 2.0 * (phase - std::floor(phase)) - 1.0;
        s.frames[i] = (0.7 * buzz + filter(prng.bipolar())) * (0.2 + speed) * std::min(1.0, x * 400);
    }
    return s;
}

// A few cycles of a square wave: the click of a drum machine's metronome.
Sample square_click(const std::string& name, double hz, double decay_s) {
    Sample s = drum_base(name, Format::Wave8, 16000, 60, 0.06);
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        // Unlike the other drums it has no rise at the front: sin(0) counts as positive, so the
        // first frame is already at full level, and that jump is part of the click. With a 4 ms
        // decay at 1500 Hz about six cycles pass before the level is down to a third.
        s.frames[i] = (std::sin(2.0 * kPi * hz * t) >= 0 ? 1.0 : -1.0) * std::exp(-t / decay_s);
    }
    return s;
}

// Small bells struck one after the other down a scale, each ringing on.
Sample bell_tree(Prng& prng) {
    Sample s = drum_base("belltree.wav", Format::Wave8, 22050, 60, 1.1);
    constexpr int kBells = 12;
    for (int b = 0; b < kBells; ++b) {
        // The random part plus the final 0.004 lies between 0 and 8 ms, so a start is never
        // negative, which the conversion to an index below relies on. Bells follow each other
        // about 45 ms apart, just unevenly enough not to sound mechanical.
        const double start = 0.045 * b + 0.004 * prng.bipolar() + 0.004;
        // Each bell is a semitone below the last, from 4200 Hz down to about 2225 Hz for the
        // twelfth.
        const double f = 4200.0 * std::pow(2.0, -b / 12.0);
        for (std::size_t i = static_cast<std::size_t>(start * 22050); i < s.frames.size(); ++i) {
            const double t = static_cast<double>(i) / 22050 - start;
            double v = 0;
            for (const auto& [ratio, amplitude] : {std::pair{1.0, 1.0}, std::pair{2.76, 0.4}, std::pair{5.4, 0.2}}) {
                if (f * ratio > 22050 * 0.45) continue;
                v += amplitude * std::sin(2.0 * kPi * f * ratio * t) * std::exp(-t * ratio / 0.35);
            }
            // Adds to what is there, since earlier bells still ring when the next one is struck.
            // The sum may pass 1; normalise() scales it afterwards.
            s.frames[i] += v * std::min(1.0, t / 0.0005);
        }
    }
    return s;
}

// A sample that plays once must end in silence, or it ends with a click.
void fade_out(Sample& s, double share) {
    const auto length = static_cast<double>(s.frames.size());
    const double from = length * (1.0 - share);
    for (std::size_t i = static_cast<std::size_t>(from); i < s.frames.size(); ++i) {
        // The 1.0 makes the last frame reach exactly x = 1 and so a factor of 0. With 1000 frames
        // and a share of 0.2 the fade covers frames 800 to 999, and x runs from 1/200 to 200/200
        // along half a cosine, with no corner at either end.
        const double x = (static_cast<double>(i) + 1.0 - from) / (length - from);
        s.frames[i] *= 0.5 + 0.5 * std::cos(kPi * std::min(1.0, x));
    }
}

void normalise(Sample& s, double peak) {
    // Starting just above zero keeps a silent sample from dividing by zero.
    double most = 1e-9;
    for (double v : s.frames) most = std::max(most, std::fabs(v));
    for (double& v : s.frames) v *= peak / most;
}

int16_t to16(double v) {
    // Rounds, then limits before the narrowing cast, so that a value beyond 1 sticks at the end of
    // the range instead of wrapping to the other sign. 1.0 gives 32767 and -1.0 gives -32767; the
    // kit's peak of 0.9 gives 29490.
    return static_cast<int16_t>(std::clamp(std::lround(v * 32767.0), -32768L, 32767L));
}
int8_t to8(double v) { return static_cast<int8_t>(std::clamp(std::lround(v * 127.0), -128L, 127L)); }
// Inverting the top bit moves signed bytes to unsigned ones with silence at 128: 0 becomes 128,
// 114 becomes 242 and -114 becomes 14.
uint8_t to_unsigned8(double v) { return static_cast<uint8_t>(to8(v) ^ 0x80); }

// Turns a finished sample into the bytes of its file. No format here is given the loop or the
// note; those reach the converter only through the sample lines that configuration() writes, so
// the files and the configurations have to come from the same kit.
std::vector<uint8_t> encode(const Sample& s) {
    std::vector<uint8_t> out;
    const auto frames = static_cast<uint32_t>(s.frames.size());
    switch (s.format) {
        case Format::Raw:
            // A raw file is the frames and nothing else: no header records its rate or length.
            for (double v : s.frames) out.push_back(static_cast<uint8_t>(to8(v)));
            return out;
        case Format::Voc: {
            kervo::put_voc_sound_header(out, s.voc_time_constant, frames);
            for (double v : s.frames) out.push_back(to_unsigned8(v));
            out.push_back(0);  // terminator block
            return out;
        }
        default:
            break;
    }
    const uint16_t channels = s.format == Format::Wave16Stereo ? 2 : 1;
    const uint16_t bytes = s.format == Format::Wave8 ? 1 : 2;
    const uint16_t align = static_cast<uint16_t>(channels * bytes);
    // An odd-sized text chunk before the data, as many editors write one.
    const std::string info = "kervo kit";
    const bool with_info = s.format == Format::Wave16Stereo;
    const uint32_t info_size = with_info ? static_cast<uint32_t>(info.size()) : 0;
    const uint32_t data_size = frames * align;
    const uint32_t padded_info = with_info ? 8 + info_size + info_size % 2 : 0;
    kervo::put_tag(out, "RIFF");
    // The size of all that follows this field: 4 for WAVE, 24 for the format chunk (8 of header,
    // 16 of body), the optional text chunk, 8 for the data header, and the data with its pad byte.
    // With 4800 mono 8-bit frames that is 4836, and the file is 8 bytes longer. A new chunk must
    // be counted here too.
    kervo::put_le32(out, 4 + 24 + padded_info + 8 + data_size + data_size % 2);
    kervo::put_tag(out, "WAVE");
    kervo::put_wave_format(out, channels, s.rate, static_cast<uint16_t>(bytes * 8));
    if (with_info) {
        kervo::put_tag(out, "kerv");
        kervo::put_le32(out, info_size);
        out.insert(out.end(), info.begin(), info.end());
        // Chunks start at even offsets, so the 9 bytes of text are followed by a zero. The chunk's
        // own size field says 9, while padded_info counts 8 + 9 + 1 = 18.
        if (info_size % 2) out.push_back(0);
    }
    kervo::put_tag(out, "data");
    kervo::put_le32(out, data_size);
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const double v = s.frames[i];
        if (bytes == 1) {
            out.push_back(to_unsigned8(v));
            continue;
        }
        kervo::put_le16(out, static_cast<uint16_t>(to16(v)));
        // The right channel is a quieter copy: only the left one reaches the module.
        if (channels == 2) kervo::put_le16(out, static_cast<uint16_t>(to16(v * 0.5)));
    }
    if (data_size % 2) out.push_back(0);
    return out;
}

// Sets the format and the constant but leaves `rate` alone. The sample must already have been
// built at voc_rate() of the same constant, since its pitch was computed from that rate; that is
// why each call names the constant twice.
Sample with_voc_rate(Sample s, uint8_t time_constant) {
    s.format = Format::Voc;
    s.voc_time_constant = time_constant;
    return s;
}

// The division drops the remainder: 166 gives 11111 Hz and 211 gives 22222 Hz. The largest
// constant, 255, still leaves a divisor of 1.
uint32_t voc_rate(uint8_t time_constant) { return 1000000u / (256u - time_constant); }

std::vector<Sample> make_kit() {
    // All random sounds draw from this one generator in turn. Adding, removing, moving or
    // lengthening one that draws changes the bytes of the random ones after it; struck(),
    // two_tone() and square_click() draw nothing.
    Prng prng(0x6b6572766f6b6974ULL);  // "kervokit"
    std::vector<Sample> kit;
    // The last steps for every sample. Only those without a loop are faded, as a fade would make a
    // loop drop in level on each pass. The scaling comes after the fade, so the peak is measured
    // on the sound as it will be stored.
    const auto add = [&](Sample s, const std::string& comment) {
        if (s.loop_length == 0) fade_out(s, 0.2);
        normalise(s, 0.9);
        s.comment = comment;
        kit.push_back(std::move(s));
    };
    const auto shape = [](const std::string& wave, int count) {
        ToneShape t;
        t.harmonics = harmonics_of(wave, count);
        return t;
    };

    // Pianos and keyboards: bright strikes that settle into a quiet held tail.
    ToneShape piano;
    // The first 0 fills the unused index 0, so the 1.0 is the fundamental. The ten harmonics all
    // fit in the low sample; at note 96, about 2093 Hz, only the first three stay under the 7200
    // Hz limit.
    piano.harmonics = {0, 1.0, 0.5, 0.35, 0.2, 0.15, 0.1, 0.06, 0.04, 0.03, 0.02};
    piano.attack_s = 0.003;
    piano.hold_decay_s = 0.12;
    piano.decay_s = 0.1;
    piano.sustain = 0.3;
    add(sustained("piano_lo.wav", Format::Wave16, 16000, 48, piano, 1800, 3000, prng), "piano, low");
    add(sustained("piano_mid.wav", Format::Wave16, 16000, 72, piano, 1800, 3000, prng), "piano, middle");
    add(sustained("piano_hi.wav", Format::Wave16, 16000, 96, piano, 1800, 3000, prng), "piano, high");
    ToneShape epiano;
    // The last value is harmonic 14, a faint metallic ping on top of a nearly pure tone. At note
    // 72 it would lie at 7325 Hz, above the limit, so it sounds in the low sample only.
    epiano.harmonics = {0, 1.0, 0.15, 0, 0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.08};
    epiano.attack_s = 0.002;
    epiano.hold_decay_s = 0.05;
    epiano.decay_s = 0.15;
    epiano.sustain = 0.35;
    add(sustained("epiano_lo.wav", Format::Wave8, 16000, 48, epiano, 1800, 3000, prng), "electric piano, low");
    add(sustained("epiano_hi.wav", Format::Wave8, 16000, 72, epiano, 1800, 3000, prng), "electric piano, high");
    ToneShape harpsi = shape("saw", 24);
    harpsi.attack_s = 0.001;
    harpsi.hold_decay_s = 0.06;
    harpsi.decay_s = 0.08;
    harpsi.sustain = 0.2;
    add(sustained("harpsi_lo.wav", Format::Wave8, 16000, 48, harpsi, 1800, 3000, prng), "harpsichord, low");
    add(sustained("harpsi_hi.wav", Format::Wave8, 16000, 72, harpsi, 1800, 3000, prng), "harpsichord, high");

    // Mallets and bells: struck harmonics with no loop.
    add(struck("marimba.wav", Format::Wave8, 16000, 60, {{1, 1.0}, {4, 0.3}, {10, 0.08}}, 0.25, 6000),
        "marimba (struck, no loop)");
    add(with_voc_rate(struck("bell.voc", Format::Voc, voc_rate(166), 84, {{1, 1.0}, {2, 0.5}, {3, 0.35}, {4, 0.25}},
                             0.5, 9000),
                      166),
        "glockenspiel bell (VOC, struck, no loop)");

    ToneShape organ;
    // Harmonics 1, 2, 3, 4, 6, 8, 12 and 16, in the manner of drawbars. Without a decay the part
    // before the loop is just the 10 ms attack, 160 frames.
    organ.harmonics = {0, 1.0, 0.8, 0.5, 0.6, 0, 0.3, 0, 0.35, 0, 0, 0, 0.2, 0, 0, 0, 0.15};
    organ.attack_s = 0.01;
    add(sustained("organ_lo.wav", Format::Wave8, 16000, 48, organ, 1800, 3000, prng), "drawbar organ, low");
    add(sustained("organ_hi.wav", Format::Wave8, 16000, 72, organ, 1800, 3000, prng), "drawbar organ, high");

    add(plucked("guitar_lo.wav", Format::Wave16, 16000, 52, 0.5, 0.998, 0, 11000, prng), "guitar, low (plucked)");
    add(plucked("guitar_hi.wav", Format::Wave16, 16000, 76, 0.6, 0.997, 0, 9000, prng), "guitar, high (plucked)");
    ToneShape overdrive = shape("square", 30);
    // A square wave has no even harmonics; this adds some to every harmonic above the first, for a
    // rougher tone. Harmonic 2 goes from 0 to 0.15 and harmonic 3 from 0.333 to 0.433.
    for (std::size_t h = 2; h < overdrive.harmonics.size(); ++h) overdrive.harmonics[h] += 0.3 / static_cast<double>(h);
    overdrive.attack_s = 0.003;
    overdrive.decay_s = 0.2;
    overdrive.sustain = 0.6;
    add(sustained("overdrive.wav", Format::Wave8, 16000, 60, overdrive, 1800, 3000, prng), "overdriven guitar");
    add(plucked("bass.raw", Format::Raw, 8287, 40, 0.35, 0.999, 0, 9000, prng),
        "finger bass (raw signed 8-bit, 8287 Hz, plucked)");
    ToneShape synbass = shape("saw", 20);
    synbass.attack_s = 0.002;
    synbass.decay_s = 0.08;
    synbass.sustain = 0.5;
    add(with_voc_rate(sustained("synbass.voc", Format::Voc, voc_rate(166), 48, synbass, 1800, 3000, prng), 166),
        "synth bass (VOC)");

    ToneShape strings = shape("saw", 20);
    strings.attack_s = 0.12;
    // One vibrato cycle fills one loop, so the loop length sets its speed: 3000 to 4000 frames at
    // 16000 Hz give 4 to 5.3 swings a second. The shorter loops of 1800 to 3000 frames would swing
    // faster.
    strings.vibrato_cents = 8;
    strings.chorus_cents = 6;
    add(sustained("strings_lo.wav", Format::Wave16, 16000, 48, strings, 3000, 4000, prng), "string section, low");
    // The only stereo sample, and through encode() also the only one with a text chunk before its
    // data. Changing its format would take both cases out of the kit.
    add(sustained("strings_hi.wav", Format::Wave16Stereo, 16000, 72, strings, 3000, 4000, prng),
        "string section, high (16-bit stereo)");
    ToneShape choir;
    choir.harmonics = {0, 1.0, 0.6, 0.9, 0.5, 0.2, 0.1, 0.15, 0.05};
    choir.attack_s = 0.15;
    choir.vibrato_cents = 10;
    choir.chorus_cents = 5;
    choir.breath = 0.05;
    add(sustained("choir_lo.wav", Format::Wave8, 16000, 48, choir, 3000, 4000, prng), "choir, low");
    add(sustained("choir_hi.wav", Format::Wave8, 16000, 72, choir, 3000, 4000, prng), "choir, high");
    ToneShape brass = shape("saw", 16);
    brass.attack_s = 0.04;
    brass.decay_s = 0.1;
    brass.sustain = 0.8;
    brass.vibrato_cents = 4;
    add(sustained("brass_lo.wav", Format::Wave8, 16000, 48, brass, 1800, 3000, prng), "brass, low");
    add(sustained("brass_hi.wav", Format::Wave8, 16000, 72, brass, 1800, 3000, prng), "brass, high");
    ToneShape reed;
    reed.harmonics = {0, 1.0, 0.1, 0.6, 0.05, 0.4, 0.03, 0.25, 0, 0.15, 0, 0.1};
    reed.attack_s = 0.03;
    reed.vibrato_cents = 6;
    reed.breath = 0.04;
    add(sustained("reed_lo.wav", Format::Wave8, 16000, 48, reed, 1800, 3000, prng), "reed, low");
    add(sustained("reed_hi.wav", Format::Wave8, 16000, 72, reed, 1800, 3000, prng), "reed, high");
    ToneShape flute;
    flute.harmonics = {0, 1.0, 0.2, 0.08};
    flute.attack_s = 0.05;
    flute.vibrato_cents = 8;
    flute.breath = 0.08;
    add(sustained("flute.wav", Format::Wave8, 16000, 72, flute, 1800, 3000, prng), "flute, low");
    add(sustained("flute_hi.wav", Format::Wave8, 16000, 96, flute, 1800, 3000, prng), "flute, high");

    // The basic waveforms, two of each, at several rates.
    ToneShape plain = shape("sine", 1);
    add(sustained("sine_lo.wav", Format::Wave8, 8363, 48, plain, 1200, 2400, prng), "sine, low (8363 Hz)");
    add(sustained("sine_hi.wav", Format::Wave8, 22050, 96, plain, 1800, 3000, prng), "sine, high (22050 Hz)");
    for (const char* wave : {"triangle", "square", "pulse", "saw"}) {
        // Forty harmonics are more than 11025 Hz can carry: with a limit of 4961 Hz, the low
        // sample keeps 37 and the high one 9.
        ToneShape t = shape(wave, 40);
        t.attack_s = 0.005;
        // The shortened stem must match the "tri" in envelope_line() and the file names in
        // programs(); otherwise the triangle would be given a drum's release.
        const std::string stem = std::string(wave) == "triangle" ? "tri" : wave;
        add(sustained(stem + "_lo.wav", Format::Wave8, 11025, 48, t, 1200, 2400, prng), std::string(wave) + ", low");
        add(sustained(stem + "_hi.wav", Format::Wave8, 11025, 72, t, 1200, 2400, prng), std::string(wave) + ", high");
    }
    ToneShape pad = shape("triangle", 15);
    // Adds a little of every harmonic, even ones included, to the triangle's odd ones: the first
    // becomes 1.2, the second 0.05, and the third goes from -0.111 to -0.089.
    for (std::size_t h = 1; h < pad.harmonics.size(); ++h) pad.harmonics[h] += 0.2 / static_cast<double>(h * h);
    pad.attack_s = 0.3;
    pad.vibrato_cents = 7;
    pad.chorus_cents = 9;
    add(sustained("pad_lo.wav", Format::Wave16, 16000, 48, pad, 3000, 4000, prng), "warm pad, low");
    add(sustained("pad_hi.wav", Format::Wave16, 16000, 72, pad, 3000, 4000, prng), "warm pad, high");
    ToneShape fx;
    fx.harmonics = {0, 1.0, 0, 0.5, 0, 0.4, 0, 0.3, 0.3, 0, 0, 0, 0.2};
    fx.attack_s = 0.08;
    fx.vibrato_cents = 12;
    fx.chorus_cents = 12;
    add(sustained("fx_lo.wav", Format::Wave8, 16000, 48, fx, 3000, 4000, prng), "synth effect, low");
    add(sustained("fx_hi.wav", Format::Wave8, 16000, 72, fx, 3000, 4000, prng), "synth effect, high");
    add(plucked("sitar.wav", Format::Wave8, 16000, 60, 0.9, 0.998, 1.5, 11000, prng), "sitar (plucked, buzzing)");
    ToneShape noise;
    // No harmonics at all, so only the breath noise sounds. The note still matters: it sets the
    // loop length through plan_loop() and the pitch at which the sample counts as played
    // unchanged.
    noise.harmonics = {0};
    noise.breath = 1.0;
    add(sustained("noise.wav", Format::Wave8, 16000, 60, noise, 3000, 4000, prng), "looped noise (effects)");

    // Drums, no loops. Tonal ones carry the note they sound; the rest C2.
    add(pitched_drum("kick.wav", Format::Wave16, 16000, 31, 160, 49, 0.03, 0.18, 0.4, 0.45, prng), "kick drum");
    {
        Sample snare = noise_drum("snare.wav", Format::Wave16, 16000, 3500, 0.7, 0.09, 185, 0.6, 0.3, prng);
        add(std::move(snare), "snare drum");
    }
    add(clap(prng), "hand clap");
    add(two_tone("rim.wav", Format::Wave8, 16000, 60, 1700, 2900, false, 0.012, 0.08), "side stick");
    add(with_voc_rate(metal_drum("hat_closed.voc", Format::Voc, voc_rate(211), 1.0, 0.03, 0.6, 0.15, prng), 211),
        "closed hi-hat (VOC, 22222 Hz)");
    {
        Sample open = metal_drum("hat_open.wav", Format::Wave8, 22050, 1.0, 0.25, 0.6, 0.5, prng);
        add(std::move(open), "open hi-hat");
    }
    add(metal_drum("crash.wav", Format::Wave8, 22050, 0.8, 0.4, 1.2, 0.54, prng), "crash cymbal");
    add(metal_drum("ride.wav", Format::Wave8, 22050, 1.3, 0.35, 0.3, 0.5, prng), "ride cymbal");
    add(pitched_drum("tom_lo.wav", Format::Wave8, 16000, 42, 140, 92, 0.05, 0.2, 0.2, 0.45, prng), "low tom");
    add(pitched_drum("tom_mid.wav", Format::Wave8, 16000, 48, 200, 131, 0.05, 0.17, 0.2, 0.4, prng), "middle tom");
    add(pitched_drum("tom_hi.wav", Format::Wave8, 16000, 54, 280, 185, 0.04, 0.14, 0.2, 0.35, prng), "high tom");
    add(metal_drum("tamb.wav", Format::Wave8, 22050, 1.6, 0.12, 1.5, 0.3, prng), "tambourine");
    // Here the note belongs to the lower of the two tones: 74 is 587 Hz. The wood block does the
    // same with 84 and 1047 Hz.
    add(two_tone("cowbell.wav", Format::Wave8, 16000, 74, 587, 845, true, 0.12, 0.35), "cowbell");
    add(pitched_drum("bongo.wav", Format::Wave8, 16000, 67, 450, 392, 0.02, 0.07, 0.1, 0.2, prng), "bongo");
    add(pitched_drum("conga.wav", Format::Wave8, 16000, 59, 280, 247, 0.03, 0.12, 0.1, 0.3, prng), "conga");
    add(noise_drum("shaker.raw", Format::Raw, 8287, 3200, 0.9, 0.04, 0, 0, 0.15, prng),
        "shaker (raw signed 8-bit, 8287 Hz)");
    add(two_tone("woodblock.wav", Format::Wave8, 16000, 84, 1047, 2600, false, 0.025, 0.12), "wood block");
    add(two_tone("ting.wav", Format::Wave8, 22050, 60, 3520, 5630, false, 0.35, 0.5), "triangle");
    // The drum keys around General MIDI's 35 to 81 that later kits added. They
    // come last so that the random numbers, and the bytes, of the samples above
    // stay what they were. A drum line's note is its sample's for every key
    // that names it, so a drum that wants another pitch than one above gets a
    // sample of its own.
    add(pitched_drum("highq.wav", Format::Wave8, 16000, 60, 2400, 700, 0.008, 0.03, 0.05, 0.1, prng), "high Q");
    add(noise_drum("slap.wav", Format::Wave8, 16000, 1800, 1.2, 0.012, 420, 0.4, 0.1, prng), "slap");
    add(scratch("scratch_push.wav", true, prng), "scratch push");
    add(scratch("scratch_pull.wav", false, prng), "scratch pull");
    add(square_click("click.wav", 1500, 0.004), "square click");
    add(bell_tree(prng), "bell tree");
    add(pitched_drum("surdo_mute.wav", Format::Wave8, 16000, 38, 105, 72, 0.04, 0.05, 0.15, 0.18, prng),
        "mute surdo");
    add(pitched_drum("surdo_open.wav", Format::Wave8, 16000, 38, 105, 72, 0.05, 0.3, 0.15, 0.6, prng), "open surdo");
    add(metal_drum("jingle.wav", Format::Wave8, 22050, 2.2, 0.16, 0.4, 0.3, prng), "jingle bell");
    {
        // Two clacks of the shells 25 ms (400 frames) apart, the second softer.
        Sample castanets = two_tone("castanets.wav", Format::Wave8, 16000, 60, 2300, 3900, false, 0.006, 0.1);
        // The copy matters: adding from the frames being changed would echo the second clack as
        // well and give a third at frame 800.
        const std::vector<double> first = castanets.frames;
        for (std::size_t i = 400; i < castanets.frames.size(); ++i) castanets.frames[i] += 0.6 * first[i - 400];
        add(std::move(castanets), "castanets");
    }
    return kit;
}

// One line of the program table. An entry without names shares the list of the nearest entry above
// that has one, so the first entry must have names.
struct Program {
    int number;
    std::vector<std::string> names;  // empty: a ditto line
    const char* comment;
};

// Every General MIDI program, by family. Where a family spans a wide range its
// list holds samples of different base notes, and the converter plays each note
// on the nearest.
const std::vector<Program>& programs() {
    // The order is part of the data: configuration() joins neighbours into ranges and writes ditto
    // lines, so the numbers must rise by one without gaps. Each name must be one that make_kit()
    // gives a sample, as it is written to the configuration as it stands.
    static const std::vector<Program> list = {
        {0, {"piano_lo.wav", "piano_mid.wav", "piano_hi.wav"}, "Piano: acoustic grand"},
        {1, {}, "bright acoustic"},
        {2, {}, "electric grand"},
        {3, {}, "honky-tonk"},
        {4, {"epiano_lo.wav", "epiano_hi.wav"}, "electric piano 1"},
        {5, {}, "electric piano 2"},
        {6, {"harpsi_lo.wav", "harpsi_hi.wav"}, "harpsichord"},
        {7, {}, "clavinet"},
        {8, {"marimba.wav", "bell.voc"}, "Chromatic percussion: celesta"},
        {9, {}, "glockenspiel"},
        {10, {}, "music box"},
        {11, {}, "vibraphone"},
        {12, {}, "marimba"},
        {13, {}, "xylophone"},
        {14, {}, "tubular bells"},
        {15, {}, "dulcimer"},
        {16, {"organ_lo.wav", "organ_hi.wav"}, "Organ: drawbar"},
        {17, {}, "percussive"},
        {18, {}, "rock"},
        {19, {}, "church"},
        {20, {}, "reed organ"},
        {21, {"reed_lo.wav", "reed_hi.wav"}, "accordion"},
        {22, {}, "harmonica"},
        {23, {}, "tango accordion"},
        {24, {"guitar_lo.wav", "guitar_hi.wav"}, "Guitar: nylon"},
        {25, {}, "steel"},
        {26, {}, "jazz"},
        {27, {}, "clean"},
        {28, {}, "muted"},
        {29, {"overdrive.wav", "square_hi.wav"}, "overdriven"},
        {30, {}, "distortion"},
        {31, {"guitar_lo.wav", "guitar_hi.wav"}, "harmonics"},
        {32, {"bass.raw"}, "Bass: acoustic"},
        {33, {}, "finger"},
        {34, {}, "pick"},
        {35, {}, "fretless"},
        {36, {}, "slap 1"},
        {37, {}, "slap 2"},
        {38, {"synbass.voc"}, "synth bass 1"},
        {39, {}, "synth bass 2"},
        {40, {"strings_lo.wav", "strings_hi.wav"}, "Strings: violin"},
        {41, {}, "viola"},
        {42, {}, "cello"},
        {43, {}, "contrabass"},
        {44, {}, "tremolo strings"},
        {45, {"guitar_lo.wav", "guitar_hi.wav"}, "pizzicato strings"},
        {46, {}, "orchestral harp"},
        {47, {"tom_lo.wav"}, "timpani"},
        {48, {"strings_lo.wav", "strings_hi.wav"}, "Ensemble: string ensemble 1"},
        {49, {}, "string ensemble 2"},
        {50, {}, "synth strings 1"},
        {51, {}, "synth strings 2"},
        {52, {"choir_lo.wav", "choir_hi.wav"}, "choir aahs"},
        {53, {}, "voice oohs"},
        {54, {}, "synth voice"},
        {55, {"brass_lo.wav", "brass_hi.wav"}, "orchestra hit"},
        {56, {"brass_lo.wav", "brass_hi.wav"}, "Brass: trumpet"},
        {57, {}, "trombone"},
        {58, {}, "tuba"},
        {59, {}, "muted trumpet"},
        {60, {}, "french horn"},
        {61, {}, "brass section"},
        {62, {"saw_lo.wav", "saw_hi.wav"}, "synth brass 1"},
        {63, {}, "synth brass 2"},
        {64, {"reed_lo.wav", "reed_hi.wav"}, "Reed: soprano sax"},
        {65, {}, "alto sax"},
        {66, {}, "tenor sax"},
        {67, {}, "baritone sax"},
        {68, {}, "oboe"},
        {69, {}, "english horn"},
        {70, {}, "bassoon"},
        {71, {}, "clarinet"},
        {72, {"flute.wav", "flute_hi.wav"}, "Pipe: piccolo"},
        {73, {}, "flute"},
        {74, {}, "recorder"},
        {75, {}, "pan flute"},
        {76, {}, "blown bottle"},
        {77, {}, "shakuhachi"},
        {78, {}, "whistle"},
        {79, {}, "ocarina"},
        {80, {"square_lo.wav", "square_hi.wav"}, "Synth lead: square"},
        {81, {"saw_lo.wav", "saw_hi.wav"}, "sawtooth"},
        {82, {"tri_lo.wav", "tri_hi.wav"}, "calliope"},
        {83, {"sine_lo.wav", "sine_hi.wav"}, "chiff"},
        {84, {"pulse_lo.wav", "pulse_hi.wav"}, "charang"},
        {85, {"choir_lo.wav", "choir_hi.wav"}, "voice"},
        {86, {"saw_lo.wav", "saw_hi.wav"}, "fifths"},
        {87, {}, "bass and lead"},
        {88, {"pad_lo.wav", "pad_hi.wav"}, "Synth pad: new age"},
        {89, {}, "warm"},
        {90, {}, "polysynth"},
        {91, {}, "choir"},
        {92, {}, "bowed"},
        {93, {}, "metallic"},
        {94, {}, "halo"},
        {95, {}, "sweep"},
        {96, {"fx_lo.wav", "fx_hi.wav"}, "Synth effects: rain"},
        {97, {}, "soundtrack"},
        {98, {}, "crystal"},
        {99, {}, "atmosphere"},
        {100, {}, "brightness"},
        {101, {}, "goblins"},
        {102, {}, "echoes"},
        {103, {}, "sci-fi"},
        {104, {"sitar.wav", "guitar_hi.wav"}, "Ethnic: sitar"},
        {105, {}, "banjo"},
        {106, {}, "shamisen"},
        {107, {}, "koto"},
        {108, {"marimba.wav", "bell.voc"}, "kalimba"},
        {109, {"reed_lo.wav", "reed_hi.wav"}, "bagpipe"},
        {110, {"strings_lo.wav", "strings_hi.wav"}, "fiddle"},
        {111, {"reed_lo.wav", "reed_hi.wav"}, "shanai"},
        {112, {"bell.voc"}, "Percussive: tinkle bell"},
        {113, {"cowbell.wav"}, "agogo"},
        {114, {"marimba.wav", "bell.voc"}, "steel drums"},
        {115, {"woodblock.wav"}, "woodblock"},
        {116, {"tom_lo.wav"}, "taiko drum"},
        {117, {"tom_lo.wav", "tom_mid.wav", "tom_hi.wav"}, "melodic tom"},
        {118, {}, "synth drum"},
        {119, {"crash.wav"}, "reverse cymbal"},
        {120, {"shaker.raw"}, "Sound effects: guitar fret noise"},
        {121, {"noise.wav"}, "breath noise"},
        {122, {}, "seashore"},
        {123, {"sine_hi.wav"}, "bird tweet"},
        {124, {"square_hi.wav"}, "telephone ring"},
        {125, {"noise.wav"}, "helicopter"},
        {126, {}, "applause"},
        {127, {"snare.wav"}, "gunshot"},
    };
    return list;
}

// A drum key and the sample it plays. Several keys may name one sample; they then all sound at
// that sample's note, since the key itself has no pitch of its own here.
struct Drum {
    int key;
    const char* name;
    const char* comment;
};

const std::vector<Drum>& drums() {
    static const std::vector<Drum> list = {
        {27, "highq.wav", "high Q"},            {28, "slap.wav", "slap"},
        {29, "scratch_push.wav", "scratch push"}, {30, "scratch_pull.wav", "scratch pull"},
        {31, "rim.wav", "sticks"},              {32, "click.wav", "square click"},
        {33, "woodblock.wav", "metronome click"}, {34, "bell.voc", "metronome bell"},
        {35, "kick.wav", "acoustic bass drum"}, {36, "kick.wav", "bass drum 1"},
        {37, "rim.wav", "side stick"},          {38, "snare.wav", "acoustic snare"},
        {39, "clap.wav", "hand clap"},          {40, "snare.wav", "electric snare"},
        {41, "tom_lo.wav", "low floor tom"},    {42, "hat_closed.voc", "closed hi-hat"},
        {43, "tom_lo.wav", "high floor tom"},   {44, "hat_closed.voc", "pedal hi-hat"},
        {45, "tom_mid.wav", "low tom"},         {46, "hat_open.wav", "open hi-hat"},
        {47, "tom_mid.wav", "low-mid tom"},     {48, "tom_hi.wav", "hi-mid tom"},
        {49, "crash.wav", "crash cymbal 1"},    {50, "tom_hi.wav", "high tom"},
        {51, "ride.wav", "ride cymbal 1"},      {52, "crash.wav", "chinese cymbal"},
        {53, "ride.wav", "ride bell"},          {54, "tamb.wav", "tambourine"},
        {55, "crash.wav", "splash cymbal"},     {56, "cowbell.wav", "cowbell"},
        {57, "crash.wav", "crash cymbal 2"},    {58, "tamb.wav", "vibraslap"},
        {59, "ride.wav", "ride cymbal 2"},      {60, "bongo.wav", "hi bongo"},
        {61, "bongo.wav", "low bongo"},         {62, "conga.wav", "mute hi conga"},
        {63, "conga.wav", "open hi conga"},     {64, "conga.wav", "low conga"},
        {65, "tom_hi.wav", "high timbale"},     {66, "tom_mid.wav", "low timbale"},
        {67, "cowbell.wav", "high agogo"},      {68, "cowbell.wav", "low agogo"},
        {69, "shaker.raw", "cabasa"},           {70, "shaker.raw", "maracas"},
        {71, "sine_hi.wav", "short whistle"},   {72, "sine_hi.wav", "long whistle"},
        {73, "shaker.raw", "short guiro"},      {74, "shaker.raw", "long guiro"},
        {75, "woodblock.wav", "claves"},        {76, "woodblock.wav", "hi wood block"},
        {77, "woodblock.wav", "low wood block"}, {78, "conga.wav", "mute cuica"},
        {79, "conga.wav", "open cuica"},        {80, "ting.wav", "mute triangle"},
        {81, "ting.wav", "open triangle"},
        {82, "shaker.raw", "shaker"},           {83, "jingle.wav", "jingle bell"},
        {84, "belltree.wav", "bell tree"},      {85, "castanets.wav", "castanets"},
        {86, "surdo_mute.wav", "mute surdo"},   {87, "surdo_open.wav", "open surdo"},
    };
    return list;
}

// Returns a pointer into `kit`, good only while that vector is neither changed nor destroyed, or
// null when no sample has exactly this name.
const Sample* find(const std::vector<Sample>& kit, const std::string& name) {
    for (const auto& s : kit)
        if (s.name == name) return &s;
    return nullptr;
}

// The choice affects only the title and the module format and channel lines of a configuration;
// the options, programs, samples and drums are the same in all three.
enum class Output { kMod, kMtm, kXm };

// The envelope line that fits how a sample is made. Its attack and its first
// fall are in its data already, and every loop that swings carries its own
// vibrato, so the lines add what the data cannot: struck keys die away while
// held (96 dB in the decay's time), and every note rings on after its
// note-off for as long as its instrument does. A drum plays its whole sound
// whatever its note's length: its release reaches silence (42 dB down, at
// 0.44 of a release) when its data end.
std::string envelope_line(const Sample& s) {
    const struct {
        const char* stem;
        int decay_ms;  // 0: held at full volume
        int release_ms;
    } families[] = {
        {"piano", 12000, 400}, {"epiano", 10000, 300}, {"harpsi", 5000, 150}, {"marimba", 0, 300},
        {"bell", 0, 1500},     {"organ", 0, 60},       {"guitar", 0, 250},    {"overdrive", 0, 150},
        {"bass", 0, 150},      {"synbass", 0, 80},     {"strings", 0, 400},   {"choir", 0, 500},
        {"brass", 0, 150},     {"reed", 0, 120},       {"flute", 0, 150},     {"pad", 0, 1200},
        {"fx", 0, 800},        {"sitar", 0, 400},      {"noise", 0, 200},
    };
    // The name up to its first underscore or dot, so piano_lo.wav and piano_hi.wav share the entry
    // "piano". The whole stem is compared: belltree.wav is not taken for a "bell" and
    // hat_closed.voc gives "hat", which is in no list and so counts as a drum.
    const std::string stem = s.name.substr(0, s.name.find_first_of("_."));
    int decay_ms = 0, release_ms = 60;  // the plain waveforms stop at once, without a click
    bool melodic = false;
    for (const auto& family : families) {
        if (stem != family.stem) continue;
        decay_ms = family.decay_ms;
        release_ms = family.release_ms;
        melodic = true;
    }
    for (const char* wave : {"sine", "tri", "square", "pulse", "saw"}) melodic = melodic || stem == wave;
    if (!melodic)
        release_ms = static_cast<int>(std::lround(1000.0 * static_cast<double>(s.frames.size()) / s.rate / 0.44));
    // The release is stretched so that 0.44 of it equals the length of the data: the kick's 7200
    // frames at 16000 Hz last 450 ms, and 450 / 0.44 gives 1023 ms.
    std::ostringstream line;
    // The fields are attack, hold, decay, sustain volume and release. With a decay the volume goes
    // down to 0, without one it stays at the full 64: the low piano gets "0 0 12000 0 400" and the
    // kick "0 0 0 64 1023".
    line << "envelope " << s.name << " 0 0 " << decay_ms << ' ' << (decay_ms > 0 ? 0 : 64) << ' ' << release_ms << "\n";
    return line.str();
}

std::string configuration(const std::vector<Sample>& kit, Output output) {
    std::ostringstream out;
    out << "# kervo's bundled General MIDI kit"
        << (output == Output::kMtm ? ", MultiTracker MTM output" : output == Output::kXm ? ", FastTracker 2 XM output" : "")
        << ".\n"
        << "# Written by kervo_kit_generator; every sample was synthesised by it.\n"
        << "#\n"
        << "# Sample names are looked up in the current directory: run kervo from this\n"
        << "# directory, or put a line such as \"spath /usr/local/share/kervo/kit/\" (with\n"
        << "# its trailing slash) at the top of a copy of this file.\n"
        << "\n";
    if (output == Output::kXm)
        // XM packs its patterns, so a channel without notes costs a byte a row:
        // twice MOD's channels keep more of a busy song's notes for little.
        out << "# FastTracker 2 XM module with 16 channels, eight octaves and a volume\n"
               "# column beside each effect.\nmodfmt 3\nmaxchan 16\n\n";
    else if (output == Output::kMtm)
        out << "# MultiTracker module with 12 channels.\nmodfmt 2\nmaxchan 12\n\n";
    else
        out << "# Protracker module with 8 channels (\"8CHN\"); the default is 4.\nmaxchan 8\n\n";
    out << "# Follow the song more closely than a plain conversion; leave a line out\n"
        << "# to convert without it.\n"
        << "# Note volumes from velocity, channel volume and expression, with swells:\n"
        << "expression\n"
        << "# The sustain pedal holds released notes:\n"
        << "sustain\n"
        << "# Notes between rows start on time with a note delay:\n"
        << "delay\n"
        << "# The module's BPM follows the song's tempo map, so that no note drifts:\nclock\n"
        << "# With too few channels, the notes that matter least give way:\n"
        << "smartchan\n"
        << "# A pattern that repeats an earlier one is stored once and played again:\nreuse\n"
        << "# The module ends where the song ends, then plays again from its start:\nloop\n"
        << "# Notes stand left and right where the song pans their channels:\n"
        << "pan\n"
        << "# The modulation wheel gives notes a vibrato, as General MIDI players do:\nvibrato\n"
        << "# The pitch wheel bends notes, with slides while they sound:\n"
        << "bend\n\n";
    out << "# Programs without a list of their own play the default list.\n"
        << "def piano_lo.wav piano_mid.wav piano_hi.wav\n\n"
        << "# Programs 0 to 127 (General MIDI's 1 to 128) by family; a \" line shares the\n"
        << "# list of the program line above it.\n";
    // Comments stand on lines of their own: on a program line every word is a name.
    const auto& list = programs();
    for (std::size_t i = 0; i < list.size();) {
        std::size_t end = i + 1;
        while (end < list.size() && list[end].names.empty()) ++end;
        out << "\n# " << list[i].number;
        if (end - i > 1) out << '-' << list[end - 1].number;
        out << ": " << list[i].comment;
        for (std::size_t j = i + 1; j < end; ++j) out << ", " << list[j].comment;
        out << "\n" << list[i].number;
        for (const auto& n : list[i].names) out << ' ' << n;
        out << "\n";
        for (std::size_t j = i + 1; j < end; ++j) out << list[j].number << " \"\n";
        i = end;
    }
    out << "\n# The samples: the note each sounds at its own rate, then loop start and loop\n"
        << "# length in words of two bytes; and how its notes die away: attack, hold and\n"
        << "# decay in milliseconds, the sustain volume, the release in milliseconds.\n";
    for (const auto& s : kit) {
        out << "# " << s.comment << ": " << s.rate << " Hz, base note " << base_note(s) << "\n";
        out << "sample " << s.name << ' ' << kervo::note_name(s.note);
        // Samples without a loop get no numbers at all, rather than two zeros. The halves are
        // exact because both values are even.
        if (s.loop_length) out << ' ' << s.loop_start / 2 << ' ' << s.loop_length / 2;
        out << "\n" << envelope_line(s);
    }
    out << "\n# Drum keys 27 to 87 with the note each drum sounds at.\n";
    for (const auto& d : drums()) {
        const Sample* s = find(kit, d.name);
        out << "# " << d.key << ": " << d.comment << "\n";
        // The note is taken from the sample, so that the drum plays at the pitch it was made at. A
        // name the kit does not have would fall back to note 60.
        out << 'd' << d.key << ' ' << d.name << ' ' << kervo::note_name(s ? s->note : 60) << "\n";
    }
    return out.str();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test matters: the last bytes may still be in the stream's buffer, and a
    // full disk may show only when they are flushed. A file that could not be opened ends up at
    // the same test.
    file.close();
    if (!file) {
        std::cerr << "kervo_kit_generator: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Use: kervo_kit_generator DIRECTORY\n";
        return 1;
    }
    const std::string dir = std::string(argv[1]) + "/";
    // Built once and used for the sound files and all three configurations, so the loops and notes
    // written there belong to the very frames that were stored.
    const std::vector<Sample> kit = make_kit();
    // The directory must exist already, as opening a file does not create one. The first failure
    // ends the run with code 1 and leaves the files written so far; the configurations come last,
    // so none is written unless every sample was.
    for (const auto& s : kit)
        if (!write_file(dir + s.name, encode(s))) return 1;
    for (const auto& [output, name] : {std::pair{Output::kMod, "kervo.cfg"}, std::pair{Output::kMtm, "kervo-mtm.cfg"},
                                       std::pair{Output::kXm, "kervo-xm.cfg"}}) {
        const std::string text = configuration(kit, output);
        if (!write_file(dir + name, std::vector<uint8_t>(text.begin(), text.end()))) return 1;
    }
    return 0;
}
