#include "samples/riff.h"

#include <algorithm>

#include "base/byte_io.h"

namespace kervo {

namespace {
constexpr uint64_t kChunkHeaderBytes = 8;
}  // namespace

std::optional<RiffChunk> RiffChunks::next() {
    if (at_ > end_ || end_ - at_ < kChunkHeaderBytes) return std::nullopt;
    uint8_t head[kChunkHeaderBytes];
    file_.seek(at_);
    if (file_.read(head, sizeof head) != sizeof head) return std::nullopt;
    RiffChunk chunk;
    std::copy(head, head + 4, chunk.id.begin());
    chunk.size = get_le32(head + 4);
    chunk.body = at_ + kChunkHeaderBytes;
    at_ = chunk.body + chunk.size + (chunk.size & 1u);  // a body of odd size is followed by a pad byte
    return chunk;
}

}  // namespace kervo
