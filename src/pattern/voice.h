#pragma once
// The note each channel plays, or played last, as the row loop keeps it for
// the row policies: what the channel choice weighs and what the swells and the
// contests of pan and pitch read. A policy's own state for the note stays
// with the policy.

#include <array>
#include <cstdint>

#include "pattern/cells.h"
#include "timeline/pan.h"
#include "timeline/performance.h"

namespace kervo {

struct Voice {
    const NotePlay* play = nullptr;  // null once it has ended, or without a performance log
    int key = 0;
    int volume = 0;  // its module volume as its last volume effect left it
    uint32_t start_row = 0;
    int midi_channel = -1;
    int slot = -1;
    uint32_t free_since = 0;
    // With `pan`: where the note should stand (timeline/pan.h), and its
    // channel's changes still to come.
    bool pans = false;
    uint8_t wanted_pan = kCentrePosition;
    uint32_t pan_next = 0;
    // With `bend`: its bend in cents, the semitones its pitch took of it,
    // the changes still to come, and where its pitch stands in the
    // format's units (an Amiga period, or 1/64 semitones above its plain
    // pitch in XM).
    bool bends = false;
    float bend = 0;
    int bend_semitones = 0;
    uint32_t bend_next = 0;
    int pitch = 0;             // its module pitch
    int sample_finetune = 0;   // MOD, MTM: its sample's, in eighths of a semitone
    int32_t position = 0;
    int32_t plain_position = 0;  // at its plain pitch
};

using Voices = std::array<Voice, kMaxChannels>;

}  // namespace kervo
