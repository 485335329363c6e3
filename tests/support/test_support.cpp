/*
 * Gives the tests throwaway directories, whole-file reading and writing in binary, and two ways to
 * run code: another program through the shell, or the real run() inside the test process. Paths
 * tie these together: write() returns the full path it wrote, which read_file() and run_quietly()
 * take as it stands. run_in() changes the working directory of the whole process while run()
 * works.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "driver/run.h"

namespace kervo::testing {

TempDir::TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("kervo-test-" + std::to_string(random()));
        // create_directory returns false when the name is taken, so a directory that already
        // existed is never adopted; another number is drawn instead.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    // Without the owner's permissions on the directory, remove_all could not list it. The error
    // code keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string full = file(name);
    std::ofstream stream(full, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return full;
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    return write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> earlier_module(const std::string& text) {
    constexpr std::size_t kSignatureOffset = 1080;
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.resize(std::max(bytes.size(), kSignatureOffset), 0);
    const std::string signature = "8CHN";
    // A text of 5 bytes has been padded to 1080, so the signature fills bytes 1080 to 1083 and the
    // result is 1084 long.
    bytes.insert(bytes.begin() + kSignatureOffset, signature.begin(), signature.end());
    return bytes;
}

int run_quietly(const std::string& program, const std::string& arguments) {
#ifdef _WIN32
    // cmd.exe takes a leading '/' for an option: the program goes with
    // backslashes, which name the same file on the current drive.
    const std::string command = std::filesystem::path(program).make_preferred().string() + " " + arguments + " >NUL";
    return std::system(command.c_str());
#else
    const std::string command = "'" + program + "' " + arguments + " >/dev/null";
    const int status = std::system(command.c_str());
    // The exit code sits in bits 8 to 15 and a signal number in the low seven: exit 3 arrives as
    // 0x0300 and gives 3, a killed shell gives -1.
    return status >= 0 && (status & 0x7F) == 0 ? (status >> 8) & 0xFF : -1;
#endif
}

RunResult run_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    CapturedConsole captured;
    RunResult result;
    result.code = run(args, captured.console);
    std::filesystem::current_path(previous);
    result.out = captured.out.str();
    result.err = captured.err.str();
    return result;
}

}  // namespace kervo::testing
