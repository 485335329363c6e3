#pragma once
// The headers of the sample files kervo-kit and the kit generators write, laid
// out as the sample reader takes them.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/byte_io.h"

namespace kervo {

// Text as its bytes, with no terminator: chunk ids and signatures.
// Byte by byte: GCC 12 at -O3 (the benchmark's build) takes a range insert
// into a vector that may still be empty for a write into null storage, a
// false stringop-overflow that -Werror turns into a failed build.
inline void put_tag(std::vector<uint8_t>& out, std::string_view tag) {
    for (const char c : tag) out.push_back(static_cast<uint8_t>(c));
}

// A RIFF WAVE "fmt " chunk for integer PCM, interleaved frames of `channels`
// samples of `bits` each.
inline void put_wave_format(std::vector<uint8_t>& out, uint16_t channels, uint32_t rate, uint16_t bits) {
    const auto frame_bytes = static_cast<uint16_t>(channels * (bits / 8));
    put_tag(out, "fmt ");
    put_le32(out, 16);
    put_le16(out, 1);  // integer PCM
    put_le16(out, channels);
    put_le32(out, rate);
    put_le32(out, rate * frame_bytes);  // bytes per second
    put_le16(out, frame_bytes);
    put_le16(out, bits);
}

// A Creative Voice file's header and the start of its one sound block of
// `frames` unsigned 8-bit bytes; the bytes and the terminator block follow.
inline void put_voc_sound_header(std::vector<uint8_t>& out, uint8_t time_constant, uint32_t frames) {
    put_tag(out, "Creative Voice File\x1A");
    put_le16(out, 26);      // offset of the first block
    put_le16(out, 0x010A);  // version 1.10
    put_le16(out, static_cast<uint16_t>(~0x010A + 0x1234));
    out.push_back(1);  // sound data
    put_le24(out, frames + 2);  // the block's length: two bytes more than its sound
    out.push_back(time_constant);
    out.push_back(0);  // 8-bit unpacked
}

}  // namespace kervo
