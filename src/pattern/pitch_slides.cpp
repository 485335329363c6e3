#include "pattern/pitch_slides.h"

#include <algorithm>
#include <cmath>

#include "timeline/timeline.h"

namespace kervo {

const std::array<uint16_t, 128> kAmigaPeriods = [] {
    constexpr std::array<uint16_t, 60> octaves = {
        1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907,  // 36..47
        856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,  // 48..59
        428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,  // 60..71
        214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,  // 72..83
        107,  101,  95,   90,   85,   80,   76,   71,   67,   64,   60,  57,   // 84..95
    };
    static_assert(octaves.size() == kExtendedPitchHigh - kExtendedPitchLow);
    std::array<uint16_t, 128> table{};
    // Starts at 1 so that entry 0 stays 0, the value for no note.
    for (int pitch = 1; pitch < 128; ++pitch)
        table[pitch] = octaves[std::clamp<int>(pitch, kExtendedPitchLow, kExtendedPitchHigh - 1) - kExtendedPitchLow];
    return table;
}();

namespace {

// A period of the table at a finetune of `eighths`, scaled and rounded.
int finetuned_period(int base, int eighths) {
    return static_cast<int>(std::lround(base * std::exp2(-eighths / 96.0)));
}

constexpr int kLowestEighths = -8;  // of a finetune, as a sample's nibble or E5x gives it
using FinetuneRow = std::array<uint16_t, 16>;  // the periods of eighths -8..7

// Each pitch's periods at every finetune, worked out on first use by the same
// calls as a period off the table, so that they are the same to the bit:
// every bent MOD note starts at one and may weigh sixteen for its finetune.
// With choose_finetune's two distances instead of sixteen, it takes the run
// on the benchmark's large.mid with the kits' six keywords from 496.2 M
// instructions to 481.9 M.
const std::array<FinetuneRow, 128>& finetune_rows() {
    static const std::array<FinetuneRow, 128> rows = [] {
        std::array<FinetuneRow, 128> table{};
        for (std::size_t pitch = 0; pitch < table.size(); ++pitch) {
            // Neighbours that take the same end of the table share a row.
            if (pitch > 0 && kAmigaPeriods[pitch] == kAmigaPeriods[pitch - 1]) {
                table[pitch] = table[pitch - 1];
                continue;
            }
            for (int eighths = kLowestEighths; eighths < kLowestEighths + 16; ++eighths)
                table[pitch][static_cast<std::size_t>(eighths - kLowestEighths)] =
                    static_cast<uint16_t>(finetuned_period(kAmigaPeriods[pitch], eighths));
        }
        return table;
    }();
    return rows;
}

}  // namespace

int amiga_period(int pitch, int eighths) {
    const std::size_t index = static_cast<std::size_t>(std::clamp(pitch, 0, 127));
    if (eighths == 0) return kAmigaPeriods[index];
    if (eighths < kLowestEighths || eighths >= kLowestEighths + 16)
        return finetuned_period(kAmigaPeriods[index], eighths);
    return finetune_rows()[index][static_cast<std::size_t>(eighths - kLowestEighths)];
}

double period_cents(double a, double b) { return 1200.0 * std::log2(b / a); }

namespace {

// The distance in cents between two positions.
double distance(PitchUnits units, double a, double b) {
    if (units == PitchUnits::kLinear) return std::fabs(a - b) * 100.0 / 64.0;
    // Raising both periods to at least 1 keeps the division and the logarithm defined.
    return std::fabs(period_cents(std::max(a, 1.0), std::max(b, 1.0)));
}

}  // namespace

SlideChoice choose_slide(PitchUnits units, int32_t position, double target, int speed) {
    const bool linear = units == PitchUnits::kLinear;
    // Up is a smaller period, a larger linear position.
    const int up = linear ? 1 : -1;
    SlideChoice best{0, position, distance(units, position, target)};
    const auto consider = [&](uint16_t effect, int32_t moved) {
        // A period stays at 1 or more: 0 means no note to every player.
        if (!linear && moved < 1) return;
        const double error = distance(units, moved, target);
        if (error < best.error_cents - 1e-9) best = SlideChoice{effect, moved, error};
    };
    // Only a move toward the target can beat staying, so the effects that
    // move away from it are never tried; as distance() sees the two.
    const double goal = linear ? target : std::max(target, 1.0);
    const double from = linear ? position : std::max(static_cast<double>(position), 1.0);
    if (!(goal < from) && !(goal > from)) return best;  // there already (or no target at all)
    const int toward = goal > from ? 1 : -1;  // in the units' own direction
    const bool toward_up = toward == up;
    const int unit = linear ? 4 : 1;  // of a fine slide's x
    // Fine slides first, so that a coarse one wins only by coming nearer. Of
    // those toward the target, each short of it is beaten by the next (a
    // whole unit nearer, far more than the 1e-9 a win needs) and each past
    // it by the one before, so only the last short of it and the first past
    // it are tried, in the order of x that the choice on a tie depends on.
    // Trying two instead of thirty (and two coarse slides instead of four)
    // takes the run on the benchmark's large.mid with the kits' six keywords
    // from 509.1 M instructions to 496.2 M.
    const auto fine_move = [&](int x) { return position + toward * unit * x; };
    const auto past = [&](int x) { return toward > 0 ? fine_move(x) > goal : fine_move(x) < goal; };
    int last_short = static_cast<int>(std::min(std::floor(std::fabs(goal - position) / unit), 15.0));
    while (last_short < 15 && !past(last_short + 1)) ++last_short;
    while (last_short > 0 && past(last_short)) --last_short;
    for (int x = std::max(last_short, 1); x <= std::min(last_short + 1, 15); ++x)
        consider(static_cast<uint16_t>((toward_up ? 0xE10 : 0xE20) + x), fine_move(x));
    const int ticks = std::max(speed, 1) - 1;
    if (ticks > 0) {
        const int per_tick = linear ? 4 : 1;
        // The parameter that reaches the target, or as near as 255 can.
        const double wanted = std::fabs(target - position) / (per_tick * ticks);
        for (const int xx : {static_cast<int>(std::floor(wanted)), static_cast<int>(std::ceil(wanted))}) {
            const int p = std::clamp(xx, 1, 255);
            const int32_t step = per_tick * ticks * p;
            consider(static_cast<uint16_t>((toward_up ? 0x100 : 0x200) + p), position + toward * step);
        }
    }
    return best;
}

SlideChoice choose_finetune(int pitch, int sample_eighths, double target) {
    const int plain = amiga_period(pitch, sample_eighths);
    SlideChoice best{0, plain, distance(PitchUnits::kAmigaPeriods, plain, target)};
    const FinetuneRow& periods = finetune_rows()[static_cast<std::size_t>(std::clamp(pitch, 0, 127))];
    const auto consider = [&](int index) {
        const int period = periods[static_cast<std::size_t>(index)];
        const double error = distance(PitchUnits::kAmigaPeriods, period, target);
        if (error < best.error_cents - 1e-9)
            best = SlideChoice{static_cast<uint16_t>(0xE50 + ((index + kLowestEighths) & 0x0F)), period, error};
    };
    // The periods fall (or stay) as the eighths rise, so, as with the fine
    // slides, only the nearest period above the target and the nearest at or
    // below it can win, each at the first eighths that gives it (a later
    // one only ties): two distances instead of sixteen.
    const double goal = std::max(target, 1.0);
    const int count = static_cast<int>(periods.size());
    int first_below = 0;
    while (first_below < count && std::max(periods[static_cast<std::size_t>(first_below)], uint16_t{1}) > goal)
        ++first_below;
    if (first_below > 0) {
        int above = first_below - 1;
        while (above > 0 && periods[static_cast<std::size_t>(above - 1)] == periods[static_cast<std::size_t>(above)])
            --above;
        consider(above);
    }
    if (first_below < count) consider(first_below);
    return best;
}

}  // namespace kervo
