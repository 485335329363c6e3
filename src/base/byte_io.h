#pragma once
// Explicit byte-order helpers shared by the MIDI reader, the sample readers and
// the module writer. Nothing is ever read or written by dumping a struct.

#include <cstdint>
#include <vector>

namespace kervo {

inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_le24(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}
inline uint32_t get_le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// In place, into bytes already there.
inline void set_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void set_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void set_le32(uint8_t* p, uint32_t v) {
    set_le16(p, static_cast<uint16_t>(v));
    set_le16(p + 2, static_cast<uint16_t>(v >> 16));
}

inline void put_be16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void put_le16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// The low 24 bits of `v`; the top byte is cut.
inline void put_le24(std::vector<uint8_t>& out, uint32_t v) {
    put_le16(out, static_cast<uint16_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 16));
}
inline void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    put_le16(out, static_cast<uint16_t>(v));
    put_le16(out, static_cast<uint16_t>(v >> 16));
}
inline void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    put_be16(out, static_cast<uint16_t>(v >> 16));
    put_be16(out, static_cast<uint16_t>(v));
}
// A MIDI variable-length quantity: 7 bits a byte, most significant first, the
// top bit set on every byte but the last.
inline void put_varlen(std::vector<uint8_t>& out, uint32_t v) {
    int shift = 28;
    while (shift > 0 && (v >> shift) == 0) shift -= 7;
    for (; shift > 0; shift -= 7) out.push_back(static_cast<uint8_t>(0x80 | ((v >> shift) & 0x7F)));
    out.push_back(static_cast<uint8_t>(v & 0x7F));
}

}  // namespace kervo
