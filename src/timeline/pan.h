#pragma once
// Pan as the module formats write it, on one scale for all of them: a
// position from 0 (left) to 255 (right), as XM's 8xx counts it.
//
// Measured by rendering one note per file in libopenmpt 0.6.9, libxmp 4.5
// and libmikmod 3.3: all three follow E8x in MOD, MTM and XM (x * 17 in
// libopenmpt; x << 4 in libxmp; libmikmod between the two), and keep a
// channel's pan for its later notes in MOD and MTM; in XM every note that
// names its instrument starts at its sample's pan, and 8xx (0..255) and the
// volume column's Cx (x * 16) set it too. libxmp ignores 8xx in MOD files,
// libopenmpt in MTM files, so those formats get E8x only. An MTM header's pan
// table sets each channel's pan at the start (p << 4 in libxmp and
// libmikmod, (p << 4) + 8 in libopenmpt); MOD channels start where each player
// puts them (hard or half left and right, in the order L R R L).

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace kervo {

constexpr uint8_t kCentrePosition = 128;  // XM's sample pan at its centre

// The position of a MIDI pan (controller 10: 0 left, 64 centre, 127 right).
constexpr uint8_t pan_position(uint8_t midi_pan) {
    const int value = midi_pan < 127 ? midi_pan : 127;
    // 64 lands on 128, the formats' centre; both ends reach the ends.
    return static_cast<uint8_t>(value <= 64 ? value * 2 : 128 + ((value - 64) * 127 + 31) / 63);
}

// E8x and MTM's pan table: 16 steps, step x at x * 17.
constexpr uint8_t extended_step(uint8_t position) { return static_cast<uint8_t>((position * 15 + 127) / 255); }
constexpr uint8_t extended_position(uint8_t step) { return static_cast<uint8_t>(step * 17); }

// XM's volume column: Cx at x * 16, so no step reaches the right end.
constexpr uint8_t column_step(uint8_t position) { return static_cast<uint8_t>(std::min((position + 8) / 16, 15)); }
constexpr uint8_t column_position(uint8_t step) { return static_cast<uint8_t>(step * 16); }

constexpr uint16_t kExtendedPan = 0xE80;  // plus a step 0..15
constexpr uint16_t kFullPan = 0x800;      // XM: plus a position 0..255
constexpr uint8_t kColumnPan = 0xC0;      // XM's volume column: plus a step 0..15

}  // namespace kervo
