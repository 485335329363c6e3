#include "kit/envelope_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kervo::kit {

namespace {

// SoundFont players sound an envelope's fall over 96 dB (the 1000 centibels
// of a full decay or release span 96 dB in FluidSynth, which plays banks as
// their makers heard them), and so does an `envelope` line's.
constexpr double kSpanDb = 96.0;
constexpr double kFullSpanCb = 1000.0;
constexpr long kMaxLineVolume = kFullLineVolume;

double timecents_ms(int32_t timecents) { return 1000.0 * std::exp2(std::clamp(timecents, -12000, 8000) / 1200.0); }

uint32_t whole_ms(double ms) {
    return static_cast<uint32_t>(std::clamp<long>(std::lround(ms), 0, long{kLongestLineMs}));
}

// The fit weighs loudness down to 60 dB below the peak: lower than that a
// frame is as good as silent beside the peak, and a difference there is none
// a listener hears.
constexpr double kFloorDb = -60.0;
// It compares the curves until the layers' sum is 40 dB below its peak,
// the span over which the kits' notes are measured against FluidSynth.
constexpr double kComparedDb = -40.0;
// Curves sampled every 10 ms: a player tick at the usual tempos is 20 ms, and
// an XM envelope point a tick.
constexpr double kStepMs = 10.0;
// A held layer's curve is followed until every layer has reached its sustain
// level, and two seconds on, so that the line's sustain level is fitted to
// the level the layers hold together (with half a second, a line that held
// full volume past that span and only then fell fitted as well as any, and
// TimGM6mb's strings got a sustain 5 dB low); 20 s at most, longer than notes
// are held.
constexpr double kSettleMs = 2000.0;
constexpr double kLongestHeldMs = 20000.0;
// The note-off the release is fitted from comes once every layer sustains,
// or after 4 s for layers that die away while held (a piano's).
constexpr double kLatestReleaseMs = 4000.0;

double db_of_power(double power) { return power > 0 ? 10.0 * std::log10(power) : -2 * kSpanDb; }

// A zone's envelope in milliseconds, as its generators sound at `key`.
struct Stages {
    double delay, attack, hold;
    double span;        // the decay's time for the full 96 dB
    double sustain_db;  // 0 or below
    double release;     // the release's time for the full 96 dB

    Stages(const PlayedZone::Shape& shape, int key)
        : delay(timecents_ms(shape.delay_tc)),
          attack(timecents_ms(shape.attack_tc)),
          hold(timecents_ms(shape.hold_tc + (60 - key) * shape.key_to_hold_tc)),
          span(timecents_ms(shape.decay_tc + (60 - key) * shape.key_to_decay_tc)),
          sustain_db(-kSpanDb * std::clamp(shape.sustain_cb, 0, 1000) / kFullSpanCb),
          release(timecents_ms(shape.release_tc)) {}

    // When the level reaches the sustain level (or silence) while held.
    double settled_ms() const { return delay + attack + hold + span * -sustain_db / kSpanDb; }

    // Decibels at `ms` after the note-on while held: the attack rises evenly
    // in amplitude, the decay falls evenly in decibels.
    double held_db(double ms) const {
        if (ms < delay) return -2 * kSpanDb;
        ms -= delay;
        if (ms < attack) return ms > 0 ? 20.0 * std::log10(ms / attack) : -2 * kSpanDb;
        ms -= attack;
        if (ms < hold) return 0.0;
        ms -= hold;
        return std::max(-kSpanDb * ms / span, sustain_db);
    }
};

// Decibels of an `envelope` line at `ms` after the note-on while held, as
// the module writers sound it.
double line_db(const VolumeEnvelope& e, double ms) {
    if (ms < e.attack_ms) return ms > 0 ? 20.0 * std::log10(ms / e.attack_ms) : -2 * kSpanDb;
    ms -= e.attack_ms;
    if (ms < e.hold_ms) return 0.0;
    ms -= e.hold_ms;
    const double sustain_db = e.sustain > 0 ? 20.0 * std::log10(e.sustain / double(kMaxLineVolume)) : -kSpanDb;
    if (e.sustain >= kMaxLineVolume) return 0.0;
    if (e.decay_ms == 0) return sustain_db;
    return sustain_db * std::min(ms / e.decay_ms, 1.0);
}

// Notes are often short: the line is fitted to notes released at these
// times (ms) as well as to one held until every layer sustains.
constexpr double kNoteOffsMs[] = {125.0, 250.0, 500.0, 1000.0};
// A released note is compared for at most this long after its note-off.
constexpr double kLongestReleaseMs = 10000.0;

// The layers' summed loudness, from the held note's peak, one value a step:
// held from the note-on, and released at each of kNoteOffsMs from one step
// after the note-off; each until 40 dB below that peak.
struct Curves {
    std::vector<double> held;
    std::vector<std::vector<double>> released;
};

Curves layer_curves(const std::vector<Stages>& stages, const std::vector<SoundingLayer>& layers) {
    double settled = 0;
    for (const Stages& s : stages) settled = std::max(settled, s.settled_ms());
    const double end = std::min(settled + kSettleMs, kLongestHeldMs);
    Curves curves;
    std::vector<double>& held = curves.held;
    for (double ms = 0; ms <= end; ms += kStepMs) {
        double power = 0;
        for (std::size_t i = 0; i < stages.size(); ++i)
            power += layers[i].power * std::pow(10.0, stages[i].held_db(ms) / 10.0);
        held.push_back(db_of_power(power));
    }
    const auto peak = std::max_element(held.begin(), held.end());
    const double top = *peak;
    for (double& db : held) db -= top;
    // Compared from the note-on until 40 dB below the peak after it.
    const auto quiet = std::find_if(peak, held.end(), [](double db) { return db < kComparedDb; });
    held.erase(quiet, held.end());
    for (double off : kNoteOffsMs) {
        std::vector<double> released;
        for (double ms = kStepMs; ms <= kLongestReleaseMs; ms += kStepMs) {
            double power = 0;
            for (std::size_t i = 0; i < stages.size(); ++i)
                power += layers[i].power *
                         std::pow(10.0, (stages[i].held_db(off) - kSpanDb * ms / stages[i].release) / 10.0);
            const double db = db_of_power(power) - top;
            if (db < kComparedDb) break;
            released.push_back(db);
        }
        curves.released.push_back(std::move(released));
    }
    return curves;
}

// Decibels of a line `ms` after a note-off `off` after its note-on. In XM a
// key-off plays the envelope on from where it stands, through the rest of
// the decay to the sustain level before the release (`waits`); MOD and MTM
// tails fall from where the note stands. The converter releases an XM
// note that has not reached its sustain level through volume steps instead
// (pattern/tails.h), but fitting XM lines to those steps followed FluidSynth
// worse on short notes (90th percentile of one-note songs at key 60:
// TimGM6mb's lead, 80, held 250 ms 11.3 dB against 10.5, its church organ
// held 125 ms 6.0 against 2.7, FluidR3's pad, 89, held 125 ms 60 against
// 4.7), so the fit keeps to the key-off.
double released_line_db(const VolumeEnvelope& e, double off, double ms, bool waits) {
    const double release = std::max<double>(e.release_ms, 1.0);
    const double at = off + ms;
    if (waits && e.sustain > 0) {
        const double reach = double(e.attack_ms) + e.hold_ms + (e.sustain < kMaxLineVolume ? e.decay_ms : 0);
        if (off < reach) {
            if (at < reach) return line_db(e, at);
            return line_db(e, reach) - kSpanDb * (at - reach) / release;
        }
    }
    return line_db(e, off) - kSpanDb * ms / release;
}

double line_error(const VolumeEnvelope& e, const Curves& curves, bool waits) {
    double sum = 0;
    const auto add = [&](double line, double curve) {
        const double d = std::max(line, kFloorDb) - std::max(curve, kFloorDb);
        sum += d * d;
    };
    for (std::size_t i = 0; i < curves.held.size(); ++i) add(line_db(e, static_cast<double>(i) * kStepMs), curves.held[i]);
    for (std::size_t n = 0; n < curves.released.size(); ++n)
        for (std::size_t i = 0; i < curves.released[n].size(); ++i)
            add(released_line_db(e, kNoteOffsMs[n], static_cast<double>(i + 1) * kStepMs, waits), curves.released[n][i]);
    return sum;
}

// The time of a release falling evenly in decibels that comes nearest (least
// squares) to the layers released together at a note-off once they sustain.
double fitted_release_ms(const std::vector<Stages>& stages, const std::vector<SoundingLayer>& layers) {
    double off = 0;
    for (const Stages& s : stages) off = std::max(off, s.settled_ms());
    off = std::min(off, kLatestReleaseMs);
    std::vector<double> level(stages.size());
    double start = 0;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        level[i] = stages[i].held_db(off) + db_of_power(layers[i].power);
        start += std::pow(10.0, level[i] / 10.0);
    }
    // The line falls from where it stands at the note-off; so does the sum.
    double tt = 0, ty = 0;
    for (double ms = kStepMs; ms <= kLongestHeldMs; ms += kStepMs) {
        double power = 0;
        for (std::size_t i = 0; i < stages.size(); ++i)
            power += std::pow(10.0, (level[i] - kSpanDb * ms / stages[i].release) / 10.0);
        const double db = db_of_power(power) - db_of_power(start);
        if (db < kComparedDb) break;
        tt += ms * ms, ty += ms * db;
    }
    // Nothing weighed: the sum fell 40 dB within the first step, every
    // release being that short, and the first layer's stands.
    if (ty >= 0) return stages.front().release;
    return -kSpanDb * tt / ty;
}

}  // namespace

VolumeEnvelope envelope_line(const PlayedZone::Shape& shape, int key) {
    VolumeEnvelope envelope;
    // The delay is silence before the attack: the line's attack rises from
    // silence over both.
    envelope.attack_ms = whole_ms(timecents_ms(shape.delay_tc) + timecents_ms(shape.attack_tc));
    envelope.hold_ms = whole_ms(timecents_ms(shape.hold_tc + (60 - key) * shape.key_to_hold_tc));
    const double span_ms = timecents_ms(shape.decay_tc + (60 - key) * shape.key_to_decay_tc);
    const double level = 1.0 - std::clamp(shape.sustain_cb, 0, 1000) / kFullSpanCb;  // of the span above silence
    const double sustain_db = -kSpanDb * (1.0 - level);
    envelope.sustain = static_cast<uint8_t>(
        std::clamp<long>(std::lround(kMaxLineVolume * std::pow(10.0, sustain_db / 20.0)), 0, kMaxLineVolume));
    // The line's sustain is a whole volume: the decay and release keep the
    // bank's fall in decibels a second from and to that level.
    const double line_db =
        envelope.sustain > 0 ? 20.0 * std::log10(envelope.sustain / double(kMaxLineVolume)) : -kSpanDb;
    envelope.decay_ms = envelope.sustain < kMaxLineVolume ? whole_ms(span_ms * -line_db / kSpanDb) : 0;
    envelope.release_ms = whole_ms(timecents_ms(shape.release_tc));
    return envelope;
}

std::optional<AutoVibrato> vibrato_line(const PlayedZone::Shape& shape) {
    const auto depth = static_cast<uint32_t>(std::min<int64_t>(std::abs(int64_t{shape.vibrato_cents}), kDeepestLineCents));
    if (depth == 0) return std::nullopt;
    const double hertz = 8.176 * std::exp2(std::clamp(shape.vibrato_frequency_ac, -16000, 4500) / 1200.0);
    const auto rate = static_cast<uint32_t>(std::clamp<long>(std::lround(hertz * 100.0), 1, long{kFastestLineCentihertz}));
    return AutoVibrato{depth, rate, whole_ms(timecents_ms(shape.vibrato_delay_tc))};
}

bool same_line(const VolumeEnvelope& a, const VolumeEnvelope& b) {
    return a.attack_ms == b.attack_ms && a.hold_ms == b.hold_ms && a.decay_ms == b.decay_ms &&
           a.sustain == b.sustain && a.release_ms == b.release_ms;
}

VolumeEnvelope layered_envelope(const std::vector<SoundingLayer>& layers, int key, bool release_after_sustain) {
    if (layers.empty()) return VolumeEnvelope{};
    const VolumeEnvelope own = envelope_line(layers.front().shape, key);
    std::vector<SoundingLayer> heard;
    // The first is the recording the module plays; of the others, the silent
    // ones add nothing.
    for (const SoundingLayer& layer : layers)
        if (heard.empty() || layer.power > 0) heard.push_back(layer);
    const bool alike = std::all_of(heard.begin(), heard.end(), [&](const SoundingLayer& layer) {
        return same_line(envelope_line(layer.shape, key), own);
    });
    if (alike) return own;

    std::vector<Stages> stages;
    for (const SoundingLayer& layer : heard) stages.emplace_back(layer.shape, key);
    const Curves curves = layer_curves(stages, heard);

    // From the loudest layer's line, the sustain takes the volume and each of
    // attack, hold and decay in turn the time that come nearest, until a
    // round changes nothing. The attack and hold end no later than the last
    // layer's do: a longer hold would only put the line's decay where the
    // curve is no longer compared, leave its sustain level free, and in XM,
    // whose key-off plays an envelope on from where it stands, ring on at
    // full volume past a note-off.
    double latest_attack = 0, latest_hold = 0;
    for (const Stages& s : stages) {
        latest_attack = std::max(latest_attack, s.delay + s.attack);
        latest_hold = std::max(latest_hold, s.delay + s.attack + s.hold);
    }
    const auto loudest = std::max_element(heard.begin(), heard.end(), [](const SoundingLayer& a, const SoundingLayer& b) {
        return a.power < b.power;
    });
    VolumeEnvelope best = envelope_line(loudest->shape, key);
    best.release_ms = whole_ms(fitted_release_ms(stages, heard));
    double least = line_error(best, curves, release_after_sustain);
    const auto try_line = [&](const VolumeEnvelope& candidate) {
        if (candidate.attack_ms > latest_attack + 1.0 || candidate.attack_ms + candidate.hold_ms > latest_hold + 1.0) return;
        const double error = line_error(candidate, curves, release_after_sustain);
        if (error < least) least = error, best = candidate;
    };
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        const VolumeEnvelope before = best;
        for (uint32_t volume = 0; volume <= kMaxLineVolume; ++volume) {
            VolumeEnvelope candidate = best;
            candidate.sustain = static_cast<uint8_t>(volume);
            try_line(candidate);
        }
        for (uint32_t VolumeEnvelope::*field : {&VolumeEnvelope::attack_ms, &VolumeEnvelope::hold_ms, &VolumeEnvelope::decay_ms}) {
            // Three steps an octave from 1 ms to 100 s, then twelve about the best.
            const VolumeEnvelope from = best;
            for (int step = -1; step <= 3 * 17; ++step) {
                VolumeEnvelope candidate = from;
                candidate.*field = step < 0 ? 0 : whole_ms(std::exp2(step / 3.0));
                try_line(candidate);
            }
            const VolumeEnvelope coarse = best;
            const double around = std::max(1.0, double(coarse.*field));
            for (int step = -4; step <= 4; ++step) {
                VolumeEnvelope candidate = coarse;
                candidate.*field = whole_ms(around * std::exp2(step / 12.0));
                try_line(candidate);
            }
        }
        if (same_line(best, before)) break;
    }
    return best;
}

}  // namespace kervo::kit
