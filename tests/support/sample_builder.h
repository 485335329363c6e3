#pragma once
// Builders for sample files, so that tests read as what the file holds:
//   WaveBuilder().format(2, 22050, 4, 16).chunk("LIST", {1, 2, 3}).data(frames).bytes()
//   VocBuilder().text_block("hi").sound_block(131, sound).bytes()

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_io.h"

namespace kervo::testing {

// A RIFF WAVE file built chunk by chunk, in the order the calls give.
class WaveBuilder {
public:
    // A "fmt " chunk: format tag 1 (PCM), channels, samples per second, block
    // align (bytes per frame) and bits per sample.
    WaveBuilder& format(uint16_t channels, uint32_t rate, uint16_t block_align, uint16_t bits) {
        std::vector<uint8_t> body;
        put_le16(body, 1);
        put_le16(body, channels);
        put_le32(body, rate);
        put_le32(body, rate * block_align);
        put_le16(body, block_align);
        put_le16(body, bits);
        return chunk("fmt ", body);
    }
    // Any chunk; an odd body gets its pad byte.
    WaveBuilder& chunk(const std::string& id, const std::vector<uint8_t>& body) {
        return chunk_declaring(id, static_cast<uint32_t>(body.size()), body);
    }
    // A chunk whose size field says `declared` while only `body` follows (for files
    // that end early).
    WaveBuilder& chunk_declaring(const std::string& id, uint32_t declared, const std::vector<uint8_t>& body) {
        body_.insert(body_.end(), id.begin(), id.end());
        put_le32(body_, declared);
        body_.insert(body_.end(), body.begin(), body.end());
        if (body.size() % 2 != 0 && declared == body.size()) body_.push_back(0);
        return *this;
    }
    WaveBuilder& data(const std::vector<uint8_t>& frames) { return chunk("data", frames); }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
        put_le32(out, static_cast<uint32_t>(body_.size() + 4));
        out.insert(out.end(), {'W', 'A', 'V', 'E'});
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

private:
    std::vector<uint8_t> body_;
};

// A Creative Voice File: the 26-byte header, then the blocks in call order, then
// (unless leave_open) the terminator block.
class VocBuilder {
public:
    // A sound data block (type 1): time constant, pack type 0, then the bytes.
    VocBuilder& sound_block(uint8_t time_constant, const std::vector<uint8_t>& sound) {
        std::vector<uint8_t> body{time_constant, 0};
        body.insert(body.end(), sound.begin(), sound.end());
        return block(1, body);
    }
    // A sound block whose length field says `declared_length` (time constant and
    // pack byte included) whatever follows.
    VocBuilder& sound_block_declaring(uint32_t declared_length, uint8_t time_constant,
                                      const std::vector<uint8_t>& sound) {
        blocks_.push_back(1);
        put_le24(blocks_, declared_length);
        blocks_.push_back(time_constant);
        blocks_.push_back(0);
        blocks_.insert(blocks_.end(), sound.begin(), sound.end());
        return *this;
    }
    VocBuilder& text_block(const std::string& text) {
        std::vector<uint8_t> body(text.begin(), text.end());
        body.push_back(0);
        return block(5, body);
    }
    VocBuilder& block(uint8_t type, const std::vector<uint8_t>& body) {
        blocks_.push_back(type);
        put_le24(blocks_, static_cast<uint32_t>(body.size()));
        blocks_.insert(blocks_.end(), body.begin(), body.end());
        return *this;
    }
    VocBuilder& leave_open() {
        terminate_ = false;
        return *this;
    }
    // Bytes between the header and the first block (the header's offset grows).
    VocBuilder& gap(std::size_t count) {
        gap_ = count;
        return *this;
    }

    std::vector<uint8_t> bytes() const {
        const std::string signature = "Creative Voice File\x1A";
        std::vector<uint8_t> out(signature.begin(), signature.end());
        put_le16(out, static_cast<uint16_t>(26 + gap_));
        put_le16(out, 0x010A);  // version 1.10
        put_le16(out, 0x1129);  // check word (not read)
        out.insert(out.end(), gap_, 0xEE);
        out.insert(out.end(), blocks_.begin(), blocks_.end());
        if (terminate_) out.push_back(0);
        return out;
    }

private:
    std::vector<uint8_t> blocks_;
    std::size_t gap_ = 0;
    bool terminate_ = true;
};

// `count` bytes counting up from `first` (wrapping), easy to recognise in output.
inline std::vector<uint8_t> ramp(std::size_t count, uint8_t first = 0) {
    std::vector<uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

// Every byte with its top bit inverted: the other signedness.
inline std::vector<uint8_t> flipped(std::vector<uint8_t> bytes) {
    for (auto& b : bytes) b ^= 0x80;
    return bytes;
}

}  // namespace kervo::testing
