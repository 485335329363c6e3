#pragma once
// The chunks of a RIFF file (WAVE samples, SoundFont banks): an 8-byte header of
// a four-letter id and a 32-bit little-endian body size, the body, and a pad
// byte after a body of odd size. The WAVE reader and kervo-kit's SoundFont
// reader walk them the same way.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "samples/sample_files.h"

namespace kervo {

struct RiffChunk {
    std::array<char, 4> id{};
    uint64_t body = 0;  // file offset of the body, just after the header
    uint32_t size = 0;  // the body's size as the header declares it; the file may hold less

    bool is(std::string_view four_letters) const { return std::string_view(id.data(), id.size()) == four_letters; }
};

// The chunks that follow one another from `from` up to `end`, one per next().
// The walk ends where a whole header no longer fits before `end`, or the file
// ends first; every step moves forward, so it always ends. Reading a body in
// between is fine: next() goes back to the walk's own place.
class RiffChunks {
public:
    RiffChunks(SampleFile& file, uint64_t from, uint64_t end) : file_(file), at_(from), end_(end) {}

    std::optional<RiffChunk> next();

private:
    SampleFile& file_;
    uint64_t at_;
    uint64_t end_;
};

}  // namespace kervo
