#pragma once
// The note each channel plays, or played last, as the row loop keeps it for
// the row policies: what the channel choice weighs and what the swells and the
// contests of pan and pitch read. A policy's own state for the note stays
// with the policy.

#include <array>
#include <cstdint>

#include "pattern/cells.h"
#include "timeline/performance.h"

namespace kervo {

struct Voice {
    const NotePlay* play = nullptr;  // null once it has ended, or without a performance log
    int key = 0;
    int volume = 0;  // the module volume it plays at now
    uint32_t start_row = 0;
    int midi_channel = -1;
    int slot = -1;
    uint32_t free_since = 0;
};

using Voices = std::array<Voice, kMaxChannels>;

}  // namespace kervo
