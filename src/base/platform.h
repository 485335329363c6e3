#pragma once
// The few calls that differ between POSIX systems and Windows: file handles,
// the tests and renames on names, the open-file limit, the command line and
// interrupts. platform_posix.cpp and platform_windows.cpp implement them (the
// build picks one); no other file includes a system header.
//
// Names are UTF-8 everywhere in the program. On Windows they become the
// system's wide-character names only here, so that names outside ASCII work
// whatever the ANSI code page is. Failures set errno, so that callers print
// the system error line as on any other system.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kervo::platform {

// ---- Start-up

// The command line, invocation name first, in UTF-8. On Windows it is taken
// from the wide command line: `argv` there holds only what the ANSI code page
// can spell.
std::vector<std::string> arguments(int argc, char** argv);

// Standard output and error in binary mode, so that lines end in a line feed
// alone on every system and the bytes a run prints are the same everywhere;
// and the interrupt handling below. Called once by each program's main().
void start_program();

// Makes sure that the process may hold at least `count` files open at once.
// Best effort: where the limit cannot be raised, opens fail later with the
// system's own error.
void ensure_open_files(unsigned count);

// ---- Names

// Where the last component of `path` starts: after its last directory
// separator ('/' or '\\'), and on Windows after a drive prefix ("C:song").
std::size_t last_component_start(const std::string& path);

// True when `path` ends in a directory separator, so that it can only name a
// folder: '/', and on Windows '\\' too (elsewhere a backslash is a character
// of a file name).
bool ends_in_separator(const std::string& path);

// UTF-8 names for std::filesystem, which on Windows would otherwise read and
// write narrow strings in the ANSI code page.
std::filesystem::path path_from_utf8(const std::string& name);
std::string utf8_from_path(const std::filesystem::path& path);

// 0 when `path` names something that exists and may be read; else -1 with errno.
int test_readable(const std::string& path);
// 0 when `path` may be written or does not exist; else -1 with errno (an
// existing file that may not be written).
int test_writable(const std::string& path);

// True when `path` exists and is no regular file: a device or a pipe
// (/dev/stdout, NUL), which an output writes directly rather than replaces,
// or a directory, which opening it for writing refuses.
bool exists_as_non_regular(const std::string& path);

// The file that a chain of symbolic links starting at `path` names, whether it
// exists yet or not, so that an output takes that file's place and the links
// keep pointing at it; any other path as it is. Returns false with errno when
// the chain does not end.
bool follow_links(const std::string& path, std::string& target);

// ---- Reading

// A file opened for reading bytes, closed when its owner goes.
class InputFile {
public:
    enum class Wait {
        // Opening a pipe waits for its writer, as opening any file does.
        for_writer,
        // Opening a pipe returns at once, for callers that refuse anything
        // but a regular file anyway.
        never,
    };

    InputFile() = default;
    // is_open() tells whether it worked; errno holds the reason when not.
    explicit InputFile(const std::string& path, Wait wait = Wait::for_writer);
    ~InputFile() { close(); }
    InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
    InputFile& operator=(InputFile&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, kClosed);
        }
        return *this;
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool is_open() const { return handle_ != kClosed; }
    void close();

    // Up to `count` bytes, going on after short reads and interruptions: fewer
    // only at the end of the file; -1 on an error.
    long read(uint8_t* into, std::size_t count);
    // Up to `count` bytes from `offset` on, for callers that keep their own
    // position (where read() would go on afterwards differs by system); -1 on
    // an error.
    long read_at(uint64_t offset, uint8_t* into, std::size_t count);
    // To `offset` from the start, or by `delta` from where the file stands;
    // the new position, or -1 on an error.
    int64_t seek(int64_t offset);
    int64_t seek_by(int64_t delta);
    int64_t position() const;

    struct Status {
        bool regular = false;
        int64_t size = 0;  // in bytes; 0 for what is no regular file
    };
    // False on an error.
    bool status(Status& status) const;

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t handle_ = kClosed;  // a file descriptor, or a Windows HANDLE
};

// The configuration, opened as a text file: on Windows a carriage return
// before a line feed then never reaches the reader, which drops carriage
// returns anyway. Null with errno on failure.
std::FILE* open_text(const std::string& path);

// ---- Writing

// `path` opened for binary writing, replacing what it holds; null with errno.
std::FILE* open_for_writing(const std::string& path);

// A new file beside `path` under a hidden name that no other file has
// (".NAME.kervo-PID-N.tmp"), opened for binary writing; null with errno. Until
// it is put in place or discarded, an interrupt (SIGINT, SIGTERM, SIGHUP, and
// SIGPIPE when standard output's reader has gone; Ctrl-C, Ctrl-Break, closing
// the console) removes it before the process ends with the interrupt's usual
// status. `name` receives its path.
std::FILE* create_temporary_beside(const std::string& path, std::string& name);
// A module that replaces an existing file keeps that file's permissions.
void copy_permissions(const std::string& from_path, std::FILE* to);
// Reserves disk blocks for the bytes of `file` below `bytes` without changing
// its size, where the file system allocates a renamed file's blocks in the
// rename (ext4); false, with nothing reserved, elsewhere or when it cannot.
// Once the data are flushed, release_unused_blocks gives back those past the
// file's end.
bool reserve_blocks(std::FILE* file, uint64_t bytes);
void release_unused_blocks(std::FILE* file);
// Puts the temporary file (closed by now) in place of `path`, replacing any
// file there in one step; -1 with errno on failure, when the temporary file
// is still there.
int put_in_place(const std::string& temporary, const std::string& path);
// Removes the temporary file; an interrupt then has nothing left to remove.
void discard_temporary(const std::string& temporary);

// ---- Memory

// `bytes` (a multiple of `alignment`) aligned to `alignment` and offered to
// the system as huge pages where it has them; null when memory runs out.
// Freed only by free_aligned().
void* allocate_aligned(std::size_t bytes, std::size_t alignment);
void free_aligned(void* memory);

}  // namespace kervo::platform
