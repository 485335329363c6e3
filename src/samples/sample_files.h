#pragma once
// Sample files: Creative Voice (VOC), RIFF WAVE and raw signed 8-bit files.
// The configuration probes each file's rate once, and learns then whether the
// file will give any sound; the module writer copies the sound out as 8-bit mono
// bytes of the signedness its format wants. Nothing is printed here: a missing
// or broken file gives the default rate and whatever sound it really holds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/output_file.h"
#include "base/platform.h"
#include "samples/reference_rate.h"

namespace kervo {

// The most sample bytes a module holds: 65535 words of two bytes.
constexpr uint32_t kMaxSampleBytes = 131070;

// `spath` followed directly by the name, no separator added.
std::string sample_path(const std::string& spath, const std::string& name);

// A sample file opened for binary reading through its own 64 KiB buffer, so that
// byte-wise reading and forward skips cost no system call each. Only regular
// files are opened: a directory, pipe or device counts as a file that cannot be
// opened, so that reading it can neither block nor run forever.
class SampleFile {
public:
    // Reads go through a buffer of `buffer_bytes`: large for copying a sound,
    // small where only the headers are wanted.
    static constexpr std::size_t kCopyBufferBytes = 64 * 1024;
    static constexpr std::size_t kHeaderBufferBytes = 4 * 1024;
    explicit SampleFile(const std::string& path, std::size_t buffer_bytes = kCopyBufferBytes);
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;

    bool is_open() const { return file_.is_open(); }
    // Why the file is not open: the system's text for the failed open ("Is a
    // directory" for a directory, "not a regular file" for a pipe or device);
    // empty when it is open.
    std::string open_failure() const;
    // The file's size in bytes when it was opened.
    uint64_t size() const { return size_; }
    // Moving past the end is allowed; the next read then reports the end.
    void seek(uint64_t offset);
    void skip(uint64_t count);
    uint64_t position() const { return position_; }
    // The next byte, or -1 at the end of the file or on a read error.
    int get();
    // Up to `count` bytes; fewer only at the end of the file or on a read error.
    std::size_t read(uint8_t* destination, std::size_t count);

private:
    bool fill();

    platform::InputFile file_;
    int open_error_ = 0;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t buffer_capacity_ = 0;
    uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
    std::size_t buffer_length_ = 0;
};

// What the configuration learns from a sample file when it names it.
struct SampleProbe {
    // The file's playback rate in Hz, in all 32 bits that a WAVE file declares
    // it in (a VOC's time constant of 255 gives 1000000 Hz too), so that the
    // tuning sees the rate the file says: a VOC's first block (at the header's
    // offset) when it is sound data, a WAVE's "fmt " rate as declared (which
    // may be 0), else kDefaultSampleRate.
    uint32_t rate = kDefaultSampleRate;
    // Why copy_sample_data would give a module nothing from this file: the
    // system's text when it cannot be opened (SampleFile::open_failure), else a
    // few words ("a WAVE file without sound data"); empty when it gives sound.
    std::string problem;
};
SampleProbe probe_sample(const std::string& path);

// Appends the sample's sound at out's current position, one byte per frame (the
// top byte of the first channel), signed (MOD) or unsigned (MTM). Returns exactly
// the number of bytes appended: the length the file declares, rounded down to
// even and limited to kMaxSampleBytes; a file whose sound ends before its
// declared length gives what it holds, again rounded down to even, rather than
// padding with silence that the sample never had.
uint32_t copy_sample_data(ModuleOutput& out, const std::string& path, bool signed_output);

// What copy_delta_sample appended: its frames, of one byte or of two.
struct DeltaSample {
    uint32_t frames = 0;
    bool sixteen_bit = false;
};

// Appends the sample's sound at out's current position as an XM module stores
// it: 16-bit frames (little-endian) where the file holds more than 8 bits a
// sample, taking the top 16 bits of its first channel, else 8-bit frames,
// each signed and stored as its difference from the frame before (0 before
// the first). At most `max_frames` frames; fewer when the file ends first.
DeltaSample copy_delta_sample(ModuleOutput& out, const std::string& path, uint32_t max_frames);

}  // namespace kervo
