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

// Whether the song moves any channel's modulation wheel within the `rows`
// the module holds: a wheel moved only past them is never heard, and a reader
// that stores only those rows must decide as one that stores them all.
bool any_wheel(const NotePlays& plays, uint32_t rows) {
    return std::any_of(plays.modulations.begin(), plays.modulations.end(),
                       [rows](const std::vector<ChannelModulation>& changes) {
                           return !changes.empty() && changes.front().row < rows;
                       });
}

}  // namespace

Vibrato::Vibrato(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings)
    : timeline_(timeline),
      on_(settings.vibrato != 0 && any_wheel(timeline.plays, slots.traits.song_rows())),
      linear_(slots.traits.pitch_units == PitchUnits::kLinear),
      volume_column_(slots.traits.volume_column) {
    if (!on_) return;
    const double periods_per_depth = slots.traits.half_vibrato_depth ? kPeriodsPerDepth / 2 : kPeriodsPerDepth;
    swings_.resize(linear_ ? 1 : 128);
    for (std::size_t pitch = 0; pitch < swings_.size(); ++pitch) {
        // The sample's finetune moves a period by at most a semitone, 6 % of
        // the swing's cents: the plain period is near enough.
        const double period = std::max(amiga_period(static_cast<int>(pitch), 0), 1);
        for (int depth = 0; depth <= kMaxParameter; ++depth) {
            double& cents = swings_[pitch][static_cast<std::size_t>(depth)];
            if (linear_) {
                cents = kLinearCentsPerDepth * depth;
            } else {
                // The mean of the swing up (the period shorter) and down.
                const double periods = periods_per_depth * depth;
                cents = 600.0 * std::log2((period + periods) / std::max(period - periods, 1.0));
            }
        }
    }
}

int Vibrato::speed_for(SpeedBpm now) {
    // A tracker plays BPM * 2 / 5 ticks a second; the vibrato moves on in
    // every tick of a row but its first.
    if (now.speed < 2) return 0;
    const double ticks_per_second = now.bpm * 2.0 / 5.0;
    const double moving = (now.speed - 1.0) / now.speed;
    const double speed = kRateHz * kCycleSteps / (ticks_per_second * moving);
    return std::clamp(static_cast<int>(std::lround(speed)), 1, kMaxParameter);
}

// The depth y nearest the wheel where it stands, 0 for none: worked out when
// the wheel moves rather than in every row.
void Vibrato::set_depth(Channel& channel) const {
    const std::array<double, 16>& swings = swings_[linear_ ? 0 : channel.pitch];
    const double wanted = kFullDepthCents * channel.modulation / 127.0;
    int best = 0;
    for (int depth = 1; depth <= kMaxParameter; ++depth)
        if (std::fabs(swings[static_cast<std::size_t>(depth)] - wanted) <
            std::fabs(swings[static_cast<std::size_t>(best)] - wanted))
            best = depth;
    channel.depth = static_cast<int8_t>(best);
    channel.depth_cents = swings[static_cast<std::size_t>(best)];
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
    if (!(now == speed_of_)) {
        speed_of_ = now;
        speed_ = speed_for(now);
    }
    if (speed_ == 0) return {};
    VibratoWant want;
    want.effect = static_cast<uint16_t>(kEffect | speed_ << 4 | channel.depth);
    want.depth_cents = channel.depth_cents;
    // XM's volume column has no speed of its own: it plays the one the
    // channel's last 4xy set.
    if (volume_column_ && remembered_speeds_[c] == speed_)
        want.column_entry = static_cast<uint8_t>(kColumnVibrato + channel.depth);
    return want;
}

}  // namespace kervo
