#include "timeline/song_clock.h"

#include <algorithm>
#include <cmath>

namespace kervo {

SongClock::SongClock(const Timeline& timeline) {
    // A division of 0 is refused by the reader; a hand-made timeline with one
    // counts a tick as a quarter note rather than dividing by it.
    const double division = std::max<int16_t>(timeline.division, 1);
    spans_.push_back(Span{0, 0.0, kMidiDefaultTempo / 1000.0 / division});
    for (const TempoChange& change : timeline.tempo_map) {
        const Span& last = spans_.back();
        // The map is in time order; a change that is not (only from a
        // hand-made timeline) takes effect where the one before it did.
        const uint64_t tick = std::max(change.tick, last.tick);
        const double start = last.start_ms + static_cast<double>(tick - last.tick) * last.ms_per_tick;
        const double ms_per_tick = change.microseconds / 1000.0 / division;
        if (tick == last.tick) {
            spans_.back().ms_per_tick = ms_per_tick;  // the later of two changes on one tick holds
        } else {
            spans_.push_back(Span{tick, start, ms_per_tick});
        }
    }
}

double SongClock::ms_at(uint64_t tick) const {
    const auto after = std::upper_bound(spans_.begin(), spans_.end(), tick,
                                        [](uint64_t t, const Span& span) { return t < span.tick; });
    const Span& span = *(after - 1);  // the first span begins at tick 0
    return span.start_ms + static_cast<double>(tick - span.tick) * span.ms_per_tick;
}

std::string minutes_and_seconds(double ms) {
    // A hostile file's song can last longer than 64 bits of seconds hold.
    const auto seconds = static_cast<uint64_t>(std::clamp(ms, 0.0, 1e18) / 1000.0);
    const uint64_t rest = seconds % 60;
    return std::to_string(seconds / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

std::string notes_left_out(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " note left out" : " notes left out");
}

}  // namespace kervo
