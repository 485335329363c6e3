// The platform calls on POSIX systems (Linux, the BSDs, macOS).

#include "base/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <sys/vfs.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace kervo::platform {

namespace {

// ---- Interrupts
//
// The temporary files that an interrupt removes: heap copies of their names,
// handed back and forth with atomic exchanges so that the handler never sees
// half a name. A handful of slots: one output is written at a time, and a
// file that finds no free slot is only left behind by an interrupt, as before.
constexpr std::size_t kTemporarySlots = 8;
std::atomic<char*> temporary_names[kTemporarySlots];
static_assert(std::atomic<char*>::is_always_lock_free, "the signal handler relies on lock-free exchanges");

// SIGPIPE among them: a reader that goes early (`kervo song.mid out.mod | head
// -1`) has seen what it wanted, and the run ends quietly by that signal, as
// other tools in a pipeline do, rather than leave its half-written module.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Only async-signal-safe calls: unlink, sigaction, sigprocmask, raise.
extern "C" void on_interrupt(int signal_number) {
    const int saved_errno = errno;
    for (auto& slot : temporary_names) {
        if (char* name = slot.exchange(nullptr)) ::unlink(name);  // the name is leaked: the process ends
    }
    // The usual end of this signal: its default action, delivered at once.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(signal_number);
    errno = saved_errno;
}

// Holds the interrupts back while a name and the file it names are made or
// undone together, so that an interrupt sees both or neither.
class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : kInterrupts) sigaddset(&held, signal_number);
        ::sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~InterruptsHeld() {
        const int saved_errno = errno;
        ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
        errno = saved_errno;
    }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t previous_{};
};

void remember_temporary(const std::string& name) {
    for (auto& slot : temporary_names) {
        char* expected = nullptr;
        auto* copy = static_cast<char*>(std::malloc(name.size() + 1));
        if (copy == nullptr) return;
        std::memcpy(copy, name.c_str(), name.size() + 1);
        if (slot.compare_exchange_strong(expected, copy)) return;
        std::free(copy);
    }
}

void forget_temporary(const std::string& name) {
    for (auto& slot : temporary_names) {
        char* held = slot.load();
        if (held != nullptr && name == held && slot.compare_exchange_strong(held, nullptr)) {
            std::free(held);
            return;
        }
    }
}

}  // namespace

// ---- Start-up

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void start_program() {
    // Standard streams are byte streams here already.
    struct sigaction handler {};
    handler.sa_handler = on_interrupt;
    sigemptyset(&handler.sa_mask);
    for (int signal_number : kInterrupts) sigaddset(&handler.sa_mask, signal_number);
    for (int signal_number : kInterrupts) {
        // A signal that the caller ignores (nohup, a background job of a
        // shell without job control) stays ignored.
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &handler, nullptr);
    }
}

void ensure_open_files(unsigned count) {
    const auto wanted = static_cast<rlim_t>(count);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted) ? wanted : limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// ---- Names

std::size_t last_component_start(const std::string& path) {
    // The backslash too: names written for DOS and Windows keep their
    // directories apart from the extension rules.
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? 0 : separator + 1;
}

bool ends_in_separator(const std::string& path) { return !path.empty() && path.back() == '/'; }

std::filesystem::path path_from_utf8(const std::string& name) { return std::filesystem::path(name); }

std::string utf8_from_path(const std::filesystem::path& path) { return path.string(); }

int test_readable(const std::string& path) { return ::access(path.c_str(), R_OK); }

int test_writable(const std::string& path) {
    if (::access(path.c_str(), F_OK) != 0) return 0;
    return ::access(path.c_str(), W_OK);
}

bool exists_as_non_regular(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

bool follow_links(const std::string& path, std::string& target) {
    namespace fs = std::filesystem;
    // As many as the system itself follows before it gives up with ELOOP.
    constexpr int kMostLinks = 40;
    fs::path current(path);
    for (int links = 0; links < kMostLinks; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) {
            target = current.string();
            return true;
        }
        const fs::path next = fs::read_symlink(current, error);
        if (error) {
            target = current.string();
            return true;
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    errno = ELOOP;
    return false;
}

// ---- Reading

InputFile::InputFile(const std::string& path, Wait wait) {
    const int flags = O_RDONLY | O_CLOEXEC | (wait == Wait::never ? O_NONBLOCK : 0);
    handle_ = ::open(path.c_str(), flags);
}

void InputFile::close() {
    if (handle_ != kClosed) {
        ::close(static_cast<int>(handle_));
        handle_ = kClosed;
    }
}

long InputFile::read(uint8_t* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(static_cast<int>(handle_), into + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

long InputFile::read_at(uint64_t offset, uint8_t* into, std::size_t count) {
    ssize_t got = 0;
    do {
        got = ::pread(static_cast<int>(handle_), into, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

int64_t InputFile::seek(int64_t offset) {
    return static_cast<int64_t>(::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET));
}

int64_t InputFile::seek_by(int64_t delta) {
    return static_cast<int64_t>(::lseek(static_cast<int>(handle_), static_cast<off_t>(delta), SEEK_CUR));
}

int64_t InputFile::position() const {
    return static_cast<int64_t>(::lseek(static_cast<int>(handle_), 0, SEEK_CUR));
}

bool InputFile::status(Status& status) const {
    struct stat info {};
    if (::fstat(static_cast<int>(handle_), &info) != 0) return false;
    status.regular = S_ISREG(info.st_mode);
    status.size = static_cast<int64_t>(info.st_size);
    return true;
}

std::FILE* open_text(const std::string& path) { return std::fopen(path.c_str(), "r"); }

// ---- Writing

std::FILE* open_for_writing(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

std::FILE* create_temporary_beside(const std::string& path, std::string& name) {
    std::random_device random;
    const std::size_t start = last_component_start(path);
    const std::string dir = path.substr(0, start);
    const std::string base = path.substr(start);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir + "." + base + ".kervo-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000) +
               ".tmp";
        const InterruptsHeld held;
        // O_EXCL: two runs never share a name. Mode 0666 lets the umask
        // decide, as for any new file.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* file = ::fdopen(fd, "wb");
        if (file == nullptr) {
            const int error = errno;
            ::close(fd);
            ::unlink(name.c_str());
            errno = error;
            return nullptr;
        }
        remember_temporary(name);
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

void copy_permissions(const std::string& from_path, std::FILE* to) {
    struct stat info {};
    if (::stat(from_path.c_str(), &info) == 0) ::fchmod(::fileno(to), info.st_mode & 07777);
}

bool reserve_blocks(std::FILE* file, uint64_t bytes) {
#if defined(__linux__)
    constexpr decltype(statfs::f_type) kExt4Magic = 0xEF53;  // EXT4_SUPER_MAGIC, also ext2 and ext3
    const int fd = ::fileno(file);
    struct statfs system {};
    if (::fstatfs(fd, &system) != 0 || system.f_type != kExt4Magic) return false;
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0;
#else
    (void)file;
    (void)bytes;
    return false;
#endif
}

void release_unused_blocks(std::FILE* file) {
#if defined(__linux__)
    // On ext4 truncating a file to its own size frees the blocks reserved past it.
    struct stat info {};
    if (::fstat(::fileno(file), &info) == 0) (void)::ftruncate(::fileno(file), info.st_size);
#else
    (void)file;
#endif
}

int put_in_place(const std::string& temporary, const std::string& path) {
    const InterruptsHeld held;
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return -1;
    forget_temporary(temporary);
    return 0;
}

void discard_temporary(const std::string& temporary) {
    const InterruptsHeld held;
    ::unlink(temporary.c_str());
    forget_temporary(temporary);
}

// ---- Memory

void* allocate_aligned(std::size_t bytes, std::size_t alignment) {
    void* memory = std::aligned_alloc(alignment, bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only a hint: without huge pages the memory works all the same.
    if (memory != nullptr) ::madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return memory;
}

void free_aligned(void* memory) { std::free(memory); }

}  // namespace kervo::platform
