#pragma once
// The one checked writer through which every byte of a module goes. Every write,
// seek and close is checked; a failure throws the system error line (Fatal).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/console.h"

namespace kervo {

class ModuleOutput {
public:
    virtual ~ModuleOutput() = default;
    virtual void write(const uint8_t* data, std::size_t size) = 0;
    // Absolute position from the start of the file.
    virtual void seek(uint64_t offset) = 0;
    virtual void seek_end() = 0;
    // Throws the system error line when the output cannot seek (a pipe, a
    // terminal), with nothing written that is still buffered.
    virtual void require_seekable() = 0;

    void write(const std::vector<uint8_t>& bytes) { write(bytes.data(), bytes.size()); }
};

// In memory, for tests and fuzzing. Writing past the end after a seek fills the
// gap with zero bytes, as a file would.
class MemoryOutput : public ModuleOutput {
public:
    using ModuleOutput::write;
    std::vector<uint8_t> bytes;

    void write(const uint8_t* data, std::size_t size) override;
    void seek(uint64_t offset) override { position_ = offset; }
    void seek_end() override { position_ = bytes.size(); }
    void require_seekable() override {}

private:
    uint64_t position_ = 0;
};

// A buffered file opened for binary writing. A regular output file is written
// under a temporary name in the same directory and renamed over the output name
// only by commit(), so that a failed run leaves an existing file untouched and
// no half-written module behind. A symbolic link is followed to the file it
// names, which is the one replaced; an existing file that may not be written is
// refused. Devices and pipes (an existing path that is no regular file, such as
// /dev/stdout) are written directly.
class FileOutput : public ModuleOutput {
public:
    // Opens the file; throws the system error line on failure.
    FileOutput(const std::string& path, const Console& console);
    // Without commit(): the temporary file is removed.
    ~FileOutput() override;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    using ModuleOutput::write;
    void write(const uint8_t* data, std::size_t size) override;
    void seek(uint64_t offset) override;
    void seek_end() override;
    void require_seekable() override;
    // Flushes, closes and puts the file in place; throws the system error line
    // when any step fails (the temporary file is then removed).
    void commit();

private:
    // A temporary file's disk blocks, reserved a step ahead of the bytes
    // written: when a file whose blocks are not yet allocated is renamed over
    // an existing one, ext4 allocates them all in the rename. Converting
    // large.mid over its module of 4.3 MB spent 4 to 9 ms of its 50 in the
    // rename, with the blocks reserved 1.4 to 2.5 ms (strace -T), and
    // format0.mid's conversion takes 20 ms instead of 23 (median wall time).
    // Only on ext4, and only a hint: where nothing is reserved the file is
    // written as before.
    void reserve_ahead();
    static constexpr uint64_t kReserveStep = uint64_t{1} << 20;
    bool reserving_ = false;  // a temporary file whose file system takes reservations
    uint64_t written_ = 0;    // bytes handed to write, rewritten ones too
    uint64_t reserved_ = 0;   // bytes reserved so far
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;  // empty when the path is written directly
    const Console& console_;
};

}  // namespace kervo
