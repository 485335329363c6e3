#include "pattern/tempo.h"

#include <algorithm>
#include <cmath>

#include "pattern/slot_facts.h"

namespace kervo {
namespace {

constexpr uint32_t kLowestBpmTimes24 = 792;       // 33 * 24: the lowest BPM aimed at is 33
constexpr uint32_t kBpmLimitTimes24 = 6144;       // 256 * 24: the BPM must stay below 256
constexpr double kRowsPerMinutePerBpm = 24.0;     // rows per minute at speed 1 and BPM 1, times 24
constexpr double kHalf = 0.5;
constexpr uint16_t kMaxBpm = 255;                 // the F effect's parameter is one byte

// How close s * r lies to a whole number: 0.5 when it is one, 0 halfway between.
double whole_number_score(uint32_t s, double r) {
    const double x = static_cast<double>(s) * r;
    const double f = x - std::trunc(x);
    return std::fabs(f - kHalf);
}

// The tempo the song plays at until its first tempo change: MIDI's default of
// 500000 microseconds per quarter note, in rows per minute. The MIDI reader
// fills it in; a timeline built some other way leaves it 0, and then it is
// worked out here with the same 32-bit steps as a Set Tempo event.
uint16_t starting_tempo(const Timeline& timeline) {
    if (timeline.default_tempo != 0) return timeline.default_tempo;
    return TempoEffects::held_tempo(tempo_rows_per_minute(std::max<uint16_t>(timeline.ticks_per_row, 1),
                                                          timeline.division, kMidiDefaultTempo));
}

int free_column(const PatternRow& cells, int channels, int other_than) {
    for (int c = 0; c < channels; ++c)
        if (c != other_than && cells[c].effect == 0) return c;
    return -1;
}

// A free column of a channel where no note sounds before any other free one.
int quiet_free_column(const PatternRow& cells, int channels, const NoteCuts& cuts) {
    for (int c = 0; c < channels; ++c)
        if (cells[c].effect == 0 && !cuts.sounding(c)) return c;
    return free_column(cells, channels, -1);
}

// With every cell holding an effect: the one that loses least gives it
// up (EffectColumn::yield_cost); -1 when only cuts remain.
int least_volume_column(const PatternRow& cells, int channels, const EffectColumn& column, const SlotTable& slots) {
    int best = -1;
    int best_difference = 0;
    for (int c = 0; c < channels; ++c) {
        const ChannelCell& cell = cells[c];
        const int difference = column.yield_cost(cell, default_volume(slots, cell.sample_number - 1));
        if (difference < 0) continue;
        if (best < 0 || difference < best_difference) {
            best = c;
            best_difference = difference;
        }
    }
    return best;
}

}  // namespace

TempoEffects::TempoEffects(const Timeline& timeline) : pending_(starting_tempo(timeline)) {}

bool TempoEffects::place(SpeedBpm wanted, PatternRow& cells, int channels, const NoteCuts& cuts, bool quiet_first,
                         const EffectColumn& column, const SlotTable& slots) {
    if (wanted == current_) {
        pending_ = 0;
        return false;
    }
    int first = quiet_first ? quiet_free_column(cells, channels, cuts) : free_column(cells, channels, -1);
    if (first < 0) first = least_volume_column(cells, channels, column, slots);
    // A row of nothing but note cuts cannot carry the change: it stays
    // pending for the next row, one row late rather than a note left ringing.
    if (first < 0) return false;
    pending_ = 0;
    uint16_t& effect = cells[first].effect;
    if (wanted.speed == current_.speed) {
        effect = static_cast<uint16_t>(kSetSpeedOrBpm + wanted.bpm);
        current_.bpm = wanted.bpm;
        return true;
    }
    if (wanted.bpm == current_.bpm) {
        effect = static_cast<uint16_t>(kSetSpeedOrBpm + wanted.speed);
        current_.speed = wanted.speed;
        return true;
    }
    const int second = free_column(cells, channels, first);
    if (second >= 0) {
        effect = static_cast<uint16_t>(kSetSpeedOrBpm + wanted.speed);
        cells[second].effect = static_cast<uint16_t>(kSetSpeedOrBpm + wanted.bpm);
        current_ = wanted;
        return true;
    }
    // One column for both: first the BPM that gives the new rows per minute
    // at the unchanged speed, then, if no BPM can, the speed at the unchanged BPM.
    uint32_t bpm = uint32_t{wanted.bpm} * current_.speed / std::max<uint16_t>(wanted.speed, 1);
    if (bpm >= 256 && bpm <= 280) bpm = 255;
    if (bpm >= 30 && bpm <= 32) bpm = 33;
    if (bpm >= 33 && bpm <= 255) {
        effect = static_cast<uint16_t>(kSetSpeedOrBpm + bpm);
        current_.bpm = static_cast<uint16_t>(bpm);
        return true;
    }
    const uint32_t speed =
        std::clamp<uint32_t>(uint32_t{wanted.speed} * current_.bpm / std::max<uint16_t>(wanted.bpm, 1), 1, 32);
    effect = static_cast<uint16_t>(kSetSpeedOrBpm + speed);
    current_.speed = static_cast<uint16_t>(speed);
    return true;
}

bool TempoEffects::correct_bpm(PatternRow& cells, int channels, uint16_t bpm, const EffectColumn& column) {
    for (int c = 0; c < channels; ++c) {
        if (!column.takes_clock_correction(cells[c])) continue;
        cells[c].effect = static_cast<uint16_t>(kSetSpeedOrBpm + bpm);
        current_.bpm = bpm;
        return true;
    }
    return false;
}

SpeedBpm tempo_to_speed(uint16_t tempo, uint16_t speed) {
    const uint32_t t = tempo;
    const uint32_t s = std::clamp<uint32_t>(speed, 1, 32);

    // The current speed will do.
    if (kLowestBpmTimes24 / s <= t && t <= kBpmLimitTimes24 / s - 1)
        return {static_cast<uint16_t>(s), static_cast<uint16_t>(t * s / 24)};
    // Very slow: the slowest speed, and no BPM below 33.
    if (t <= 32) return {31, static_cast<uint16_t>(t <= 25 ? 33 : t * 31 / 24)};
    // Very fast.
    if (t >= kBpmLimitTimes24) return {1, kMaxBpm};

    // Search the speeds whose BPM lies in 33..255 for the most nearly whole BPM;
    // on equal scores the smaller speed stays.
    const double r = static_cast<double>(t) / kRowsPerMinutePerBpm;
    const uint32_t lo = (kLowestBpmTimes24 - 1) / t + 1;
    const uint32_t hi = (kBpmLimitTimes24 - 1) / t;
    uint32_t best = lo;
    double best_score = whole_number_score(best, r);
    for (uint32_t candidate = lo + 1; candidate <= hi; ++candidate) {
        const double score = whole_number_score(candidate, r);
        if (best_score < score) {
            best = candidate;
            best_score = score;
        }
    }
    // Rounding to nearest can reach 256 when best * t lies just below 6144
    // (t = 2047 at speed 3, say); 255 is then the nearest BPM an effect can carry.
    const double bpm = std::trunc(static_cast<double>(best) * r + kHalf);
    return {static_cast<uint16_t>(best),
            static_cast<uint16_t>(std::min<double>(bpm, kMaxBpm))};
}

}  // namespace kervo
