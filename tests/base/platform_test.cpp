// The platform calls, as the rest of the program relies on them on every
// system: this file runs natively and, in the Windows build, under Wine.

#include "base/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "base/console.h"
#include "support/test_support.h"

namespace kervo {
namespace {

namespace fs = std::filesystem;
using testing::CapturedConsole;
using testing::TempDir;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(Platform, LastComponentStart) {
    struct Case {
        const char* path;
        std::size_t start;
        std::size_t windows_start;  // where a drive prefix counts
    };
    const Case cases[] = {
        {"song.mid", 0, 0},
        {"dir/song.mid", 4, 4},
        {"..\\tunes\\song", 9, 9},
        {"a/b\\c", 4, 4},
        {"dir/", 4, 4},
        {"C:song", 0, 2},
        {"c:dir\\song", 6, 6},
        {"C:\\song", 3, 3},
        {"1:song", 0, 0},  // no drive letter
        {"x.y:song", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::last_component_start(c.path), kWindows ? c.windows_start : c.start);
    }
}

// Names outside ASCII reach the file system as they are written (UTF-8 here,
// the system's wide characters on Windows), through every call that takes one.
TEST(Platform, NamesOutsideAscii) {
    TempDir dir;
    const std::string name = "chanson-\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.mod";  // chanson-été-日本.mod
    const std::string path = platform::utf8_from_path(platform::path_from_utf8(dir.file("")) / platform::path_from_utf8(name));

    std::string temporary;
    std::FILE* file = platform::create_temporary_beside(path, temporary);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite("abc", 1, 3, file), 3u);
    ASSERT_EQ(std::fclose(file), 0);
    ASSERT_EQ(platform::put_in_place(temporary, path), 0);

    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        listed.push_back(platform::utf8_from_path(entry.path().filename()));
    }
    EXPECT_EQ(listed, std::vector<std::string>{name});
    EXPECT_EQ(platform::test_readable(path), 0);

    platform::InputFile input(path);
    ASSERT_TRUE(input.is_open());
    uint8_t bytes[8] = {};
    EXPECT_EQ(input.read(bytes, sizeof bytes), 3);
    EXPECT_EQ(std::string(bytes, bytes + 3), "abc");

    std::FILE* text = platform::open_text(path);
    ASSERT_NE(text, nullptr);
    std::fclose(text);
}

TEST(Platform, InputFileReadsSeeksAndTellsItsSize) {
    TempDir dir;
    std::vector<uint8_t> content(10000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    const std::string path = dir.write("data.bin", content);

    platform::InputFile file(path);
    ASSERT_TRUE(file.is_open());
    platform::InputFile::Status status;
    ASSERT_TRUE(file.status(status));
    EXPECT_TRUE(status.regular);
    EXPECT_EQ(status.size, 10000);

    uint8_t bytes[16] = {};
    EXPECT_EQ(file.read(bytes, 4), 4);
    EXPECT_EQ(bytes[3], content[3]);
    EXPECT_EQ(file.position(), 4);
    EXPECT_EQ(file.seek_by(996), 1000);
    EXPECT_EQ(file.read(bytes, 1), 1);
    EXPECT_EQ(bytes[0], content[1000]);
    EXPECT_EQ(file.seek(9998), 9998);
    EXPECT_EQ(file.read(bytes, sizeof bytes), 2);  // only the end of the file
    EXPECT_EQ(file.seek(20000), 20000);            // past the end, as a seek may go
    EXPECT_EQ(file.read(bytes, sizeof bytes), 0);
    EXPECT_LT(file.seek(-1), 0);

    EXPECT_EQ(file.read_at(5000, bytes, 3), 3);
    EXPECT_EQ(bytes[2], content[5002]);
    EXPECT_EQ(file.read_at(9999, bytes, 3), 1);
    EXPECT_EQ(file.read_at(10000, bytes, 3), 0);

    // The handle moves to its new owner and closes once.
    platform::InputFile moved = std::move(file);
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(moved.is_open());
    moved.close();
    EXPECT_FALSE(moved.is_open());
}

// Failures set errno, so that the system error line reads the same everywhere.
TEST(Platform, FailuresGiveTheSystemErrorLine) {
    TempDir dir;
    CapturedConsole captured;
    const std::string missing = dir.file("missing.mid");

    errno = 0;
    EXPECT_FALSE(platform::InputFile(missing).is_open());
    EXPECT_EQ(captured.console.system_error().line, "kervo: No such file or directory");
    errno = 0;
    EXPECT_NE(platform::test_readable(missing), 0);
    EXPECT_EQ(captured.console.system_error().line, "kervo: No such file or directory");
    errno = 0;
    std::string temporary;
    EXPECT_EQ(platform::create_temporary_beside(dir.file("no/such/dir/x.mod"), temporary), nullptr);
    EXPECT_EQ(captured.console.system_error().line, "kervo: No such file or directory");
    // A name that does not exist yet may be written.
    EXPECT_EQ(platform::test_writable(missing), 0);
}

// The temporary file is hidden beside the output, in the same directory so
// that putting it in place is one rename; it replaces an existing file.
TEST(Platform, TemporaryFileBesideTheOutputReplacesIt) {
    TempDir dir;
    const std::string path = dir.write("song.mod", std::string("previous"));
    std::string temporary;
    std::FILE* file = platform::create_temporary_beside(path, temporary);
    ASSERT_NE(file, nullptr);
    const fs::path made = platform::path_from_utf8(temporary);
    EXPECT_EQ(made.parent_path(), platform::path_from_utf8(path).parent_path());
    EXPECT_TRUE(std::regex_match(platform::utf8_from_path(made.filename()),
                                 std::regex(R"(\.song\.mod\.kervo-[0-9]+-[0-9]+\.tmp)")));
    ASSERT_EQ(std::fwrite("new", 1, 3, file), 3u);
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(testing::read_file(path), std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    ASSERT_EQ(platform::put_in_place(temporary, path), 0);
    EXPECT_EQ(testing::read_file(path), std::vector<uint8_t>({'n', 'e', 'w'}));
    EXPECT_FALSE(fs::exists(made));

    // Discarded instead: gone, and the output as it was.
    file = platform::create_temporary_beside(path, temporary);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    platform::discard_temporary(temporary);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(Platform, DevicesPipesAndDirectoriesAreNoRegularFiles) {
    TempDir dir;
    EXPECT_TRUE(platform::exists_as_non_regular(dir.path().string()));
    EXPECT_FALSE(platform::exists_as_non_regular(dir.write("a.mod", std::string("x"))));
    EXPECT_FALSE(platform::exists_as_non_regular(dir.file("missing.mod")));
    EXPECT_TRUE(platform::exists_as_non_regular(kWindows ? "NUL" : "/dev/null"));
}

TEST(Platform, AlignedMemory) {
    constexpr std::size_t kBytes = std::size_t{2} << 20;
    void* memory = platform::allocate_aligned(kBytes, kBytes);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % kBytes, 0u);
    static_cast<uint8_t*>(memory)[kBytes - 1] = 1;
    platform::free_aligned(memory);
}

}  // namespace
}  // namespace kervo
