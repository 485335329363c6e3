#include "pattern/vibrato.h"

#include <algorithm>
#include <cmath>

#include "pattern/pitch_slides.h"

namespace kervo {
namespace {

constexpr int kMaxParameter = 15;        // a nibble of 4xy
constexpr double kCycleSteps = 64.0;     // a vibrato's cycle, in steps of its speed
constexpr double kLinearCentsPerDepth = 12.5;  // 8 units of 1/64 semitone
// The periods each way of one step of depth: the players' sine peaks at 255
// and a depth scales it down by 128 (in libopenmpt's MTM by 256).
constexpr double kPeriodsPerDepth = 255.0 / 128.0;

}  // namespace

Vibrato::Vibrato(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings)
    : timeline_(timeline),
      on_(settings.vibrato != 0),
      linear_(slots.traits.pitch_units == PitchUnits::kLinear),
      periods_per_depth_(slots.traits.half_vibrato_depth ? kPeriodsPerDepth / 2 : kPeriodsPerDepth),
      volume_column_(slots.traits.volume_column) {}

int Vibrato::amiga_period_of(int pitch) {
    // The sample's finetune moves a period by at most a semitone, 6 % of the
    // depth's cents: the plain period is near enough.
    return amiga_period(pitch, 0);
}

int Vibrato::speed_for(SpeedBpm now) {
    // A tracker plays BPM * 2 / 5 ticks a second; the vibrato moves on in
    // every tick of a row but its first.
    const double ticks_per_second = now.bpm * 2.0 / 5.0;
    const double moving = now.speed > 1 ? (now.speed - 1.0) / now.speed : 0.0;
    if (moving == 0) return 0;
    const double speed = kRateHz * kCycleSteps / (ticks_per_second * moving);
    return std::clamp(static_cast<int>(std::lround(speed)), 1, kMaxParameter);
}

double Vibrato::depth_cents(int depth, bool linear, int period, double periods_per_depth) {
    if (linear) return kLinearCentsPerDepth * depth;
    // The mean of the swing up (the period shorter) and down.
    const double periods = periods_per_depth * depth;
    const double p = std::max(period, 1);
    return 600.0 * std::log2((p + periods) / std::max(p - periods, 1.0));
}

int Vibrato::depth_for(double cents, bool linear, int period, double periods_per_depth) {
    int best = 0;
    double best_error = cents;  // of no vibrato at all
    for (int depth = 1; depth <= kMaxParameter; ++depth) {
        const double error = std::fabs(depth_cents(depth, linear, period, periods_per_depth) - cents);
        if (error < best_error) {
            best = depth;
            best_error = error;
        }
    }
    return best;
}

// The depth of the wheel where it stands, worked out when it moves rather
// than in every row: fifteen log2 a row for each vibrating note otherwise.
void Vibrato::set_depth(Channel& channel) const {
    channel.depth = depth_for(kFullDepthCents * channel.modulation / 127.0, linear_, channel.period, periods_per_depth_);
    channel.depth_cents = depth_cents(channel.depth, linear_, channel.period, periods_per_depth_);
}

VibratoWant Vibrato::want(int c, const NotePlay& play, uint32_t song_row, SpeedBpm now) {
    Channel& channel = channels_[c];
    const std::vector<ChannelModulation>& changes = timeline_.plays.modulations[play.channel];
    const uint8_t before = channel.modulation;
    while (channel.next < changes.size() && changes[channel.next].row <= song_row)
        channel.modulation = changes[channel.next++].value;
    if (channel.modulation == 0) {
        // Back at 0 for good: no later row of the note needs a look.
        if (channel.next >= changes.size()) channel.vibrates = false;
        return {};
    }
    if (channel.modulation != before || channel.depth < 0) set_depth(channel);
    if (channel.depth == 0) return {};
    const int speed = speed_for(now);
    if (speed == 0) return {};
    VibratoWant want;
    want.effect = static_cast<uint16_t>(kEffect | speed << 4 | channel.depth);
    want.depth_cents = channel.depth_cents;
    // XM's volume column has no speed of its own: it plays the one the
    // channel's last 4xy set.
    if (volume_column_ && remembered_speeds_[c] == speed)
        want.column_entry = static_cast<uint8_t>(kColumnVibrato + channel.depth);
    return want;
}

}  // namespace kervo
