#include "samples/sample_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "base/byte_buffer.h"
#include "base/byte_io.h"
#include "base/platform.h"
#include "samples/riff.h"

namespace kervo {

namespace {

// Flushed only when full, and even, so an odd last byte is still held back.
constexpr std::size_t kWriteBufferBytes = 64 * 1024;
static_assert(kWriteBufferBytes % 2 == 0);

constexpr char kVocSignature[] = "Creative Voice File\x1A";  // 20 bytes without the terminator
constexpr std::size_t kVocSignatureBytes = 20;
constexpr uint64_t kVocFirstBlockOffsetAt = 20;  // 16-bit offset of the first block
constexpr uint8_t kVocTerminator = 0;
constexpr uint8_t kVocSoundData = 1;
constexpr uint64_t kRiffFirstChunkAt = 12;
// Positions beyond this cannot be handed to a positioned read; a skip that would go there
// stops at it and the next read reports the end of the file.
constexpr uint64_t kFarthestPosition = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Collects the converted bytes and hands them to the module in even-sized blocks,
// so that the count appended is always even. Bytes are converted a block at a
// time: the caller reads straight into space() and then commits what it read.
class SampleSink {
public:
    SampleSink(ModuleOutput& out, uint8_t flip)
        : out_(out), flip_(flip), buffer_(uninitialized_bytes(kWriteBufferBytes)) {}

    // Free room at the end of the block; never empty.
    uint8_t* space() { return buffer_.get() + used_; }
    std::size_t room() const { return kWriteBufferBytes - used_; }

    // Converts the `count` bytes just placed at space() and writes the block once full.
    void commit(std::size_t count) {
        uint8_t* bytes = space();
        if (flip_ != 0) {
            for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] ^ flip_);
        }
        used_ += count;
        if (used_ == kWriteBufferBytes) flush(used_);
    }
    // Drops a trailing odd byte, writes the rest and returns the total appended.
    uint32_t finish() {
        flush(used_ & ~std::size_t{1});
        return written_;
    }

private:
    void flush(std::size_t count) {
        out_.write(buffer_.get(), count);
        written_ += static_cast<uint32_t>(count);
        used_ = 0;
    }

    ModuleOutput& out_;
    uint8_t flip_;
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t used_ = 0;
    uint32_t written_ = 0;
};

uint32_t even_and_limited(uint64_t declared) {
    return static_cast<uint32_t>(std::min<uint64_t>(declared & ~uint64_t{1}, kMaxSampleBytes));
}

// Module bytes are signed for MOD and unsigned for MTM; a source of the other
// kind has its top bit inverted.
uint8_t flip_for(bool source_signed, bool signed_output) {
    return source_signed == signed_output ? 0x00 : 0x80;
}

void copy_bytes(SampleFile& file, SampleSink& sink, uint32_t count) {
    while (count > 0) {
        const std::size_t wanted = std::min<std::size_t>(count, sink.room());
        const std::size_t got = file.read(sink.space(), wanted);
        sink.commit(got);
        if (got < wanted) return;  // the sound ends early: keep what there is
        count -= static_cast<uint32_t>(got);
    }
}

template <std::size_t kStride>
void gather(uint8_t* to, const uint8_t* from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i * kStride];
}

// Every `stride`-th byte. The strides of 16-bit mono and stereo get a copy
// whose stride the compiler knows, so that it moves many bytes at once: a small
// song of the benchmark's batch with the full kit converts in 6.9 million
// instructions instead of 11.0 million (callgrind), 4.5 ms instead of 4.9 ms.
void gather(uint8_t* to, const uint8_t* from, std::size_t count, std::size_t stride) {
    switch (stride) {
        case 1:
            std::memcpy(to, from, count);
            return;
        case 2:  // 16-bit mono
            return gather<2>(to, from, count);
        case 4:  // 16-bit stereo
            return gather<4>(to, from, count);
        default:
            for (std::size_t i = 0; i < count; ++i, from += stride) to[i] = *from;
    }
}

// `frames` frames of `block_align` bytes, each giving the byte at `pick` (the
// top byte of its first channel), read in blocks of whole frames. A frame cut
// short by the end of the file still counts when it holds that byte.
void copy_frames(SampleFile& file, SampleSink& sink, uint32_t frames, uint32_t block_align, uint32_t pick) {
    constexpr std::size_t kFramesBytes = 64 * 1024;
    const std::size_t per_block = std::max<std::size_t>(kFramesBytes / block_align, 1);
    const auto block = uninitialized_bytes(per_block * block_align);
    while (frames > 0) {
        const std::size_t wanted = std::min<std::size_t>({frames, per_block, sink.room()});
        const std::size_t got = file.read(block.get(), wanted * block_align);
        std::size_t taken = got / block_align;
        if (taken < wanted && got % block_align > pick) ++taken;
        gather(sink.space(), block.get() + pick, taken, block_align);
        sink.commit(taken);
        if (taken < wanted) return;  // the sound ends early: keep what there is
        frames -= static_cast<uint32_t>(taken);
    }
}

// Unsigned little-endian numbers of 2, 3 and 4 bytes; none when the file ends first.
std::optional<uint16_t> read_le16(SampleFile& file) {
    std::array<uint8_t, 2> bytes{};
    if (file.read(bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
    return get_le16(bytes.data());
}

std::optional<uint32_t> read_le24(SampleFile& file) {
    std::array<uint8_t, 3> bytes{};
    if (file.read(bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
    return get_le24(bytes.data());
}

std::optional<uint32_t> read_le32(SampleFile& file) {
    std::array<uint8_t, 4> bytes{};
    if (file.read(bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
    return get_le32(bytes.data());
}

// The first 20 bytes are "Creative Voice File" and 0x1A.
bool is_voc_file(SampleFile& file) {
    std::array<uint8_t, kVocSignatureBytes> head{};
    file.seek(0);
    if (file.read(head.data(), head.size()) != head.size()) return false;
    return std::memcmp(head.data(), kVocSignature, kVocSignatureBytes) == 0;
}

// The first 12 bytes are "RIFF", any four bytes, "WAVE".
bool is_wave_file(SampleFile& file) {
    std::array<uint8_t, kRiffFirstChunkAt> head{};
    file.seek(0);
    if (file.read(head.data(), head.size()) != head.size()) return false;
    return std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WAVE", 4) == 0;
}

// Puts the file at the block that the header's 16-bit offset names.
bool seek_first_voc_block(SampleFile& file) {
    file.seek(kVocFirstBlockOffsetAt);
    const auto first = read_le16(file);
    if (!first) return false;
    file.seek(*first);
    return true;
}

// Walks the VOC blocks from the first; on success the file stands at the found
// block's 24-bit length field. Block type 0 ends the walk.
bool find_voc_block(SampleFile& file, uint8_t type) {
    if (!seek_first_voc_block(file)) return false;
    // Every step reads at least four bytes and moves forward, so the walk ends at
    // the end of the file at the latest.
    for (;;) {
        const int block_type = file.get();
        if (block_type < 0) return false;
        if (block_type == type) return true;
        if (block_type == kVocTerminator) return false;
        const auto length = read_le24(file);
        if (!length) return false;
        file.skip(*length);
    }
}

// The first chunk with this id after a WAVE file's 12-byte header. The RIFF
// size in that header is not trusted: the walk goes on to the end of the file.
std::optional<RiffChunk> find_wave_chunk(SampleFile& file, std::string_view id) {
    RiffChunks chunks(file, kRiffFirstChunkAt, file.size());
    while (const auto chunk = chunks.next()) {
        if (chunk->is(id)) return chunk;
    }
    return std::nullopt;
}

// Where a file's sound lies: `frames` frames of `frame_bytes` bytes from
// `start` on, each giving the module the byte at `pick`. The copy and the probe
// share it, so that the probe knows what the copy will give without reading it.
struct SoundLocation {
    uint64_t start = 0;
    uint32_t frames = 0;  // as the file declares them, even and limited to kMaxSampleBytes
    uint64_t declared_frames = 0;  // as the file declares them
    uint32_t frame_bytes = 1;
    uint32_t pick = 0;
    bool source_signed = true;
    const char* kind = "raw";  // for the line that says why a file gives no sound
};

SoundLocation locate_voc(SampleFile& file) {
    SoundLocation at{.source_signed = false, .kind = "Creative Voice"};
    // A VOC without a sound block gives an empty sample.
    if (!find_voc_block(file, kVocSoundData)) return at;
    const auto length = read_le24(file);
    if (!length) return at;
    at.declared_frames = *length < 2 ? 0 : *length - 2;
    at.frames = even_and_limited(at.declared_frames);
    file.skip(2);  // time constant and pack type
    at.start = file.position();
    return at;
}

SoundLocation locate_wave(SampleFile& file) {
    SoundLocation at{.kind = "WAVE"};
    // A WAVE without a usable format (no "fmt ", no channels, no frame size, or
    // more channels than frame bytes) or without "data" gives an empty sample.
    const auto format = find_wave_chunk(file, "fmt ");
    if (!format) return at;
    file.seek(format->body + 2);  // after the format tag
    const auto channels = read_le16(file);
    file.skip(8);  // samples and bytes per second
    const auto block_align = read_le16(file);
    const auto bits = read_le16(file);
    if (!channels || !block_align || !bits || *channels == 0 || *block_align == 0) return at;
    const uint32_t width = *block_align / *channels;  // bytes of one channel's sample
    if (width == 0) return at;
    const auto data = find_wave_chunk(file, "data");
    if (!data) return at;
    at.start = data->body;
    at.declared_frames = data->size / *block_align;
    at.frames = even_and_limited(at.declared_frames);
    at.frame_bytes = *block_align;
    at.pick = width - 1;  // little-endian: the top byte of the first channel is its last
    at.source_signed = *bits > 8;
    return at;
}

SoundLocation locate_sound(SampleFile& file) {
    if (is_voc_file(file)) return locate_voc(file);
    if (is_wave_file(file)) return locate_wave(file);
    return SoundLocation{.frames = even_and_limited(file.size()), .declared_frames = file.size()};
}

// The bytes that copying `at` appends: the declared frames, or those the file
// really holds when it ends first (a last frame cut short still counts when it
// holds its byte), rounded down to even.
uint32_t bytes_to_copy(const SoundLocation& at, uint64_t file_size) {
    if (at.start >= file_size) return 0;
    const uint64_t rest = file_size - at.start;
    const uint64_t held = rest / at.frame_bytes + (rest % at.frame_bytes > at.pick ? 1 : 0);
    return static_cast<uint32_t>(std::min<uint64_t>(at.frames, held) & ~uint64_t{1});
}

}  // namespace

std::string sample_path(const std::string& spath, const std::string& name) { return spath + name; }

SampleFile::SampleFile(const std::string& path, std::size_t buffer_bytes) {
    platform::InputFile file(path, platform::InputFile::Wait::never);
    platform::InputFile::Status status;
    if (!file.is_open() || !file.status(status) || !status.regular) {
        open_error_ = file.is_open() ? 0 : errno;
        // A directory opens on some systems and not on others; it is named as
        // what it is either way.
        std::error_code error;
        if (std::filesystem::is_directory(platform::path_from_utf8(path), error)) open_error_ = EISDIR;
        return;
    }
    file_ = std::move(file);
    size_ = static_cast<uint64_t>(status.size);
    buffer_capacity_ = std::max<std::size_t>(buffer_bytes, 1);
    buffer_ = uninitialized_bytes(buffer_capacity_);
}

std::string SampleFile::open_failure() const {
    if (is_open()) return {};
    // A pipe or device opens, but is refused as no regular file.
    return open_error_ != 0 ? std::strerror(open_error_) : "not a regular file";
}

void SampleFile::seek(uint64_t offset) { position_ = std::min(offset, kFarthestPosition); }

void SampleFile::skip(uint64_t count) {
    position_ = count > kFarthestPosition - position_ ? kFarthestPosition : position_ + count;
}

bool SampleFile::fill() {
    if (!file_.is_open() || position_ >= kFarthestPosition) return false;
    const long got = file_.read_at(position_, buffer_.get(), buffer_capacity_);
    if (got <= 0) {
        buffer_length_ = 0;
        return false;
    }
    buffer_start_ = position_;
    buffer_length_ = static_cast<std::size_t>(got);
    return true;
}

int SampleFile::get() {
    if (position_ < buffer_start_ || position_ - buffer_start_ >= buffer_length_) {
        if (!fill()) return -1;
    }
    return buffer_[static_cast<std::size_t>(position_++ - buffer_start_)];
}

std::size_t SampleFile::read(uint8_t* destination, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (position_ < buffer_start_ || position_ - buffer_start_ >= buffer_length_) {
            if (!fill()) break;
        }
        const auto offset = static_cast<std::size_t>(position_ - buffer_start_);
        const std::size_t take = std::min(count - done, buffer_length_ - offset);
        std::memcpy(destination + done, buffer_.get() + offset, take);
        done += take;
        position_ += take;
    }
    return done;
}

SampleProbe probe_sample(const std::string& path) {
    SampleProbe probe;
    SampleFile file(path, SampleFile::kHeaderBufferBytes);
    if (!file.is_open()) {
        probe.problem = file.open_failure();
        return probe;
    }
    if (is_voc_file(file)) {
        // Only the first block counts: a file that starts with anything but
        // sound data has no rate.
        if (seek_first_voc_block(file) && file.get() == kVocSoundData) {
            file.skip(3);  // block length
            const int time_constant = file.get();
            if (time_constant >= 0)
                probe.rate = 1000000u / (256u - static_cast<uint32_t>(time_constant));  // 3906..1000000 Hz
        }
    } else if (is_wave_file(file)) {
        if (const auto format = find_wave_chunk(file, "fmt ")) {
            file.seek(format->body + 4);  // after the format tag and the channel count
            if (const auto rate = read_le32(file)) probe.rate = *rate;
        }
    }
    const SoundLocation at = locate_sound(file);
    if (bytes_to_copy(at, file.size()) == 0)
        probe.problem = file.size() == 0 ? std::string("an empty file") : std::string("a ") + at.kind + " file without sound data";
    return probe;
}

uint32_t copy_sample_data(ModuleOutput& out, const std::string& path, bool signed_output) {
    SampleFile file(path);
    if (!file.is_open()) return 0;
    const SoundLocation at = locate_sound(file);
    if (at.frames == 0) return 0;
    file.seek(at.start);
    SampleSink sink(out, flip_for(at.source_signed, signed_output));
    if (at.frame_bytes == 1) {
        copy_bytes(file, sink, at.frames);
    } else {
        copy_frames(file, sink, at.frames, at.frame_bytes, at.pick);
    }
    return sink.finish();
}

DeltaSample copy_delta_sample(ModuleOutput& out, const std::string& path, uint32_t max_frames) {
    DeltaSample copied;
    SampleFile file(path);
    if (!file.is_open()) return copied;
    const SoundLocation at = locate_sound(file);
    const uint64_t wanted = std::min<uint64_t>(at.declared_frames, max_frames);
    if (wanted == 0 || at.start >= file.size()) return copied;
    // Whole frames only: a last frame cut short by the end of the file is left out.
    const uint64_t frames = std::min<uint64_t>(wanted, (file.size() - at.start) / at.frame_bytes);
    // A file of more than 8 bits a sample keeps the top 16 of them.
    copied.sixteen_bit = at.source_signed && at.pick >= 1;
    const uint8_t flip = flip_for(at.source_signed, true);
    file.seek(at.start);
    // Blocks of whole frames within 64 KiB, as copy_frames reads them: a frame
    // size is the file's word, up to 65535 bytes.
    constexpr std::size_t kBlockFrames = 16 * 1024;
    constexpr std::size_t kBlockBytes = 64 * 1024;
    const std::size_t per_block = std::clamp<std::size_t>(kBlockBytes / at.frame_bytes, 1, kBlockFrames);
    const auto block = uninitialized_bytes(per_block * at.frame_bytes);
    const auto deltas = uninitialized_bytes(per_block * 2);
    int32_t previous = 0;
    uint64_t left = frames;
    while (left > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(left, per_block));
        const std::size_t got = file.read(block.get(), count * at.frame_bytes) / at.frame_bytes;
        uint8_t* to = deltas.get();
        for (std::size_t i = 0; i < got; ++i) {
            const uint8_t* frame = block.get() + i * at.frame_bytes;
            if (copied.sixteen_bit) {
                const auto value = static_cast<int16_t>(get_le16(frame + at.pick - 1));
                set_le16(to, static_cast<uint16_t>(value - previous));  // cut to 16 bits, as players add them back
                to += 2;
                previous = value;
            } else {
                const auto value = static_cast<int8_t>(frame[at.pick] ^ flip);
                *to++ = static_cast<uint8_t>(value - previous);  // cut to 8 bits
                previous = value;
            }
        }
        out.write(deltas.get(), static_cast<std::size_t>(to - deltas.get()));
        copied.frames += static_cast<uint32_t>(got);  // at most max_frames
        if (got < count) break;  // the file ends early: keep what there is
        left -= got;
    }
    return copied;
}

}  // namespace kervo
