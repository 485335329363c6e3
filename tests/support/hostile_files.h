#pragma once
// Raw MIDI pieces for tests that need files no well-behaved writer would make:
// chunk lengths that lie, varlens of any length, counts beyond the file.
//   midi_header(1, 2, 96) + track_chunk(note_track()) + track_chunk({}, 1000)

#include <cstdint>
#include <optional>
#include <vector>

namespace kervo::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// "MThd", length 6, format, track count, division, all big-endian.
inline Bytes midi_header(uint16_t format, uint16_t tracks, uint16_t division) {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6,
            static_cast<uint8_t>(format >> 8), static_cast<uint8_t>(format),
            static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks),
            static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
}

// "MTrk", the length (the body's own unless `declared` says otherwise), the body.
inline Bytes track_chunk(const Bytes& body, std::optional<uint32_t> declared = std::nullopt) {
    const uint32_t length = declared.value_or(static_cast<uint32_t>(body.size()));
    return Bytes{'M', 'T', 'r', 'k', static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)} +
           body;
}

// A variable-length quantity in the fewest bytes.
inline Bytes varlen(uint32_t value) {
    Bytes out{static_cast<uint8_t>(value & 0x7F)};
    while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
    return out;
}

inline const Bytes kEndOfTrack{0xFF, 0x2F, 0x00};

// One note of `key` on channel 0, a row long at 96 ticks per quarter, then the end.
inline Bytes note_track(uint8_t key = 60) {
    return Bytes{0x00, 0x90, key, 100, 0x18, 0x80, key, 0, 0x00} + kEndOfTrack;
}

// (Tests outside this namespace need `using kervo::testing::operator+;`.)

// A whole format 0 file of one note.
inline Bytes one_note_song() { return midi_header(0, 1, 96) + track_chunk(note_track()); }

}  // namespace kervo::testing
