#pragma once
// The song's own time: MIDI ticks to milliseconds under the file's tempo map,
// as a MIDI player plays it, and the texts that the warnings about notes left
// out share.

#include <cstdint>
#include <string>
#include <vector>

#include "timeline/timeline.h"

namespace kervo {

class SongClock {
public:
    // The timeline's division and tempo map; MIDI's default tempo until the
    // first change.
    explicit SongClock(const Timeline& timeline);

    // Milliseconds from the start of the song to `tick`.
    double ms_at(uint64_t tick) const;

private:
    struct Span {
        uint64_t tick = 0;       // where this tempo begins
        double start_ms = 0;     // the song's time there
        double ms_per_tick = 0;  // until the next change
    };
    std::vector<Span> spans_;  // never empty, in tick order
};

// "m:ss", the minutes as many as there are, the seconds cut to whole ones.
std::string minutes_and_seconds(double ms);

// "1 note left out", "12 notes left out".
std::string notes_left_out(uint64_t count);

}  // namespace kervo
