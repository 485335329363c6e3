/*
 * Gives the fuzz targets input files on disk and checks that end the process. The first request
 * for a path creates the scratch directory, each write replaces the file of that name, and a
 * failed file operation aborts just as a broken invariant does.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kervo::fuzz {

namespace {

// Owned by the harness, not by the code under test: made once, removed at exit.
struct Scratch {
    std::string path;

    Scratch() {
        std::string base = "/dev/shm";
        if (access(base.c_str(), W_OK) != 0) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        }
        path = base + "/kervo-fuzz-" + std::to_string(getpid());
        // A failure here stays silent until write_scratch_file cannot open its file.
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& scratch_directory() {
    // Built on the first call and destroyed at normal exit; the abort in check skips that and
    // leaves the directory behind.
    static const Scratch scratch;
    return scratch.path;
}

std::string write_scratch_file(const std::string& name, const uint8_t* data, std::size_t size) {
    const std::string path = scratch_directory() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "cannot create a scratch file");
    if (size != 0) check(std::fwrite(data, 1, size, file) == size, "cannot write a scratch file");
    // Buffered bytes may be written only now, so a full disk can first show here.
    check(std::fclose(file) == 0, "cannot close a scratch file");
    return path;
}

int lowest_free_descriptor() {
    // POSIX open takes the lowest unused number: with 0 to 4 in use, this gives 5.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "cannot open /dev/null");
    close(fd);
    return fd;
}

void check(bool fine, const char* what) {
    if (fine) return;
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

}  // namespace kervo::fuzz
