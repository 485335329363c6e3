// The platform calls on Windows. Names are converted from UTF-8 to the wide
// characters that the W functions take; handles are the system's own, so that
// the C runtime's small tables limit nothing.

#include "base/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <random>

namespace kervo::platform {

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

// The errno of a failed system call, so that the system error line reads as
// it does on other systems ("No such file or directory").
void set_errno_from(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY:
            errno = EACCES;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            errno = EEXIST;
            break;
        case ERROR_TOO_MANY_OPEN_FILES:
            errno = EMFILE;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            errno = ENOMEM;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_INVALID_PARAMETER:
            errno = EINVAL;
            break;
        case ERROR_DIRECTORY:
            errno = ENOTDIR;
            break;
        case ERROR_NOT_SAME_DEVICE:
            errno = EXDEV;
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            errno = ENAMETOOLONG;
            break;
        default:
            errno = EIO;
            break;
    }
}

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// ---- Interrupts
//
// A console control handler runs in a thread of its own, beside the main
// thread. The lock makes the two take turns: the main thread holds it while a
// temporary file and its entry here are made or undone together, and the
// handler takes it, removes every file listed and ends the process without
// giving it back, so that no new temporary file is made meanwhile.
SRWLOCK temporaries_lock = SRWLOCK_INIT;
constexpr std::size_t kTemporarySlots = 8;
std::wstring temporary_names[kTemporarySlots];

class TemporariesHeld {
public:
    TemporariesHeld() { ::AcquireSRWLockExclusive(&temporaries_lock); }
    ~TemporariesHeld() { ::ReleaseSRWLockExclusive(&temporaries_lock); }
    TemporariesHeld(const TemporariesHeld&) = delete;
    TemporariesHeld& operator=(const TemporariesHeld&) = delete;
};

void remember_temporary(const std::wstring& name) {
    for (auto& slot : temporary_names) {
        if (slot.empty()) {
            slot = name;
            return;
        }
    }
}

void forget_temporary(const std::wstring& name) {
    for (auto& slot : temporary_names) {
        if (slot == name) {
            slot.clear();
            return;
        }
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ::AcquireSRWLockExclusive(&temporaries_lock);
            // The main thread may still hold the file open: it was opened with
            // FILE_SHARE_DELETE, so that it goes when the process closes it.
            for (const auto& name : temporary_names) {
                if (!name.empty()) ::DeleteFileW(name.c_str());
            }
            // The status the system's own handler ends with, but at once: its
            // ExitProcess would flush the C runtime's streams, whose lock the
            // main thread may hold, blocked in a write.
            ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// ---- Start-up

std::vector<std::string> arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

void start_program() {
    // Text mode would turn every line feed into a carriage return and a line
    // feed, and a Ctrl-Z in a file name into the end of the stream.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Files are read through the system's handles, which have no small limit, and
// the C runtime's table of streams holds the one output file.
void ensure_open_files(unsigned) {}

// ---- Names

std::size_t last_component_start(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    if (separator != std::string::npos) return separator + 1;
    // "C:song" is song in the current directory of drive C.
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive ? 2 : 0;
}

bool ends_in_separator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

std::filesystem::path path_from_utf8(const std::string& name) { return std::filesystem::path(widen(name)); }

std::string utf8_from_path(const std::filesystem::path& path) { return narrow(path.native()); }

int test_readable(const std::string& path) { return ::_waccess(widen(path).c_str(), 4); }

int test_writable(const std::string& path) {
    const std::wstring name = widen(path);
    if (::_waccess(name.c_str(), 0) != 0) return 0;
    return ::_waccess(name.c_str(), 2);
}

bool exists_as_non_regular(const std::string& path) {
    const HANDLE handle = ::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool special = ::GetFileType(handle) != FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!special && ::GetFileInformationByHandle(handle, &info)) {
        special = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    ::CloseHandle(handle);
    return special;
}

// Links are rare on Windows and need rights to make; the module replaces the
// name it was given.
bool follow_links(const std::string& path, std::string& target) {
    target = path;
    return true;
}

// ---- Reading

InputFile::InputFile(const std::string& path, Wait) {
    const HANDLE handle = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        set_errno_from(::GetLastError());
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
}

void InputFile::close() {
    if (handle_ != kClosed) {
        ::CloseHandle(as_handle(handle_));
        handle_ = kClosed;
    }
}

namespace {
// ReadFile takes a 32-bit count.
constexpr std::size_t kLargestRead = std::size_t{1} << 30;
}  // namespace

long InputFile::read(uint8_t* into, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        DWORD got = 0;
        const auto wanted = static_cast<DWORD>(std::min(count - done, kLargestRead));
        if (!::ReadFile(as_handle(handle_), into + done, wanted, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;  // a pipe's writer has gone
            set_errno_from(error);
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<long>(done);
}

long InputFile::read_at(uint64_t offset, uint8_t* into, std::size_t count) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(count, kLargestRead));
    if (!::ReadFile(as_handle(handle_), into, wanted, &got, &where)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        set_errno_from(error);
        return -1;
    }
    return static_cast<long>(got);
}

namespace {
int64_t move_pointer(std::intptr_t handle, int64_t distance, DWORD method) {
    // A pipe or a device has no position, as lseek says with ESPIPE.
    if (::GetFileType(as_handle(handle)) != FILE_TYPE_DISK) {
        errno = ESPIPE;
        return -1;
    }
    LARGE_INTEGER move{};
    move.QuadPart = distance;
    LARGE_INTEGER landed{};
    if (!::SetFilePointerEx(as_handle(handle), move, &landed, method)) {
        set_errno_from(::GetLastError());
        return -1;
    }
    return static_cast<int64_t>(landed.QuadPart);
}
}  // namespace

int64_t InputFile::seek(int64_t offset) { return move_pointer(handle_, offset, FILE_BEGIN); }

int64_t InputFile::seek_by(int64_t delta) { return move_pointer(handle_, delta, FILE_CURRENT); }

int64_t InputFile::position() const { return move_pointer(handle_, 0, FILE_CURRENT); }

bool InputFile::status(Status& status) const {
    status.regular = ::GetFileType(as_handle(handle_)) == FILE_TYPE_DISK;
    status.size = 0;
    if (!status.regular) return true;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(as_handle(handle_), &size)) {
        set_errno_from(::GetLastError());
        return false;
    }
    status.size = static_cast<int64_t>(size.QuadPart);
    return true;
}

std::FILE* open_text(const std::string& path) { return ::_wfopen(widen(path).c_str(), L"r"); }

// ---- Writing

std::FILE* open_for_writing(const std::string& path) {
    const std::wstring name = widen(path);
    // The C runtime says "Permission denied" for a directory; the reason is
    // the one other systems give.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return nullptr;
    }
    return ::_wfopen(name.c_str(), L"wb");
}

std::FILE* create_temporary_beside(const std::string& path, std::string& name) {
    std::random_device random;
    const std::size_t start = last_component_start(path);
    const std::string dir = path.substr(0, start);
    const std::string base = path.substr(start);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir + "." + base + ".kervo-" + std::to_string(::GetCurrentProcessId()) + "-" +
               std::to_string(random() % 1000000) + ".tmp";
        const std::wstring wide = widen(name);
        const TemporariesHeld held;
        // CREATE_NEW: two runs never share a name. FILE_SHARE_DELETE lets an
        // interrupt remove the file while it is still open.
        const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            set_errno_from(error);
            return nullptr;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        std::FILE* file = fd < 0 ? nullptr : ::_fdopen(fd, "wb");
        if (file == nullptr) {
            const int error = errno;
            if (fd >= 0) {
                ::_close(fd);
            } else {
                ::CloseHandle(handle);
            }
            ::DeleteFileW(wide.c_str());
            errno = error;
            return nullptr;
        }
        remember_temporary(wide);
        return file;
    }
    errno = EEXIST;
    return nullptr;
}

// A new file takes the access rules of its directory; a file that may not be
// written has been refused before.
void copy_permissions(const std::string&, std::FILE*) {}

bool reserve_blocks(std::FILE*, uint64_t) { return false; }
void release_unused_blocks(std::FILE*) {}

int put_in_place(const std::string& temporary, const std::string& path) {
    const std::wstring wide = widen(temporary);
    const TemporariesHeld held;
    if (!::MoveFileExW(wide.c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        set_errno_from(::GetLastError());
        return -1;
    }
    forget_temporary(wide);
    return 0;
}

void discard_temporary(const std::string& temporary) {
    const std::wstring wide = widen(temporary);
    const TemporariesHeld held;
    ::DeleteFileW(wide.c_str());
    forget_temporary(wide);
}

// ---- Memory

void* allocate_aligned(std::size_t bytes, std::size_t alignment) { return ::_aligned_malloc(bytes, alignment); }

void free_aligned(void* memory) { ::_aligned_free(memory); }

}  // namespace kervo::platform
