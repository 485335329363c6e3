// Faults of the world around a run: permissions, full devices, resource limits.
// Each must end in the system error line and exit code 1, with nothing written
// and nothing damaged. These run the real binary, since only a process shows
// its own limits and its own user.
//
// The tests run as root in CI, where permission bits stop nothing; there the
// binary runs as the unprivileged user nobody (setpriv), so that they do.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/hostile_files.h"
#include "support/process.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::as_unprivileged_user;
using testing::Bytes;
using testing::midi_header;
using testing::note_track;
using testing::operator+;
using testing::one_note_song;
using testing::ProcessOptions;
using testing::read_file;
using testing::run_binary;
using testing::RunResult;
using testing::TempDir;
using testing::track_chunk;

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("kervo.cfg", std::string("def piano.wav\nsample piano.wav C2\n"));
        dir.write("piano.wav", testing::WaveBuilder().format(1, 8287, 1, 8).data(testing::ramp(40)).bytes());
        dir.write("song.mid", one_note_song());
        // Another user must be able to enter and, unless a test says otherwise, write.
        chmod(dir.path().c_str(), 0777);
    }

    RunResult convert(const ProcessOptions& options, std::vector<std::string> args = {"-q", "song.mid"}) const {
        return run_binary(dir.path(), args, options);
    }

    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    const std::set<std::string> inputs{"kervo.cfg", "piano.wav", "song.mid"};
    TempDir dir;
};

TEST_F(Faults, OutputDirectoryNotWritable) {
    if (!testing::permissions_can_be_tested()) GTEST_SKIP() << "root without setpriv";
    chmod(dir.path().c_str(), 0555);
    const RunResult result = convert({"", as_unprivileged_user()});
    chmod(dir.path().c_str(), 0777);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "kervo: Permission denied\n");
    EXPECT_EQ(names(), inputs);
}

TEST_F(Faults, OutputOnAFullDevice) {
    // The output name gets an extension, so the device is reached through a link.
    std::filesystem::create_symlink("/dev/full", dir.path() / "full.mod");
    const RunResult result = convert({}, {"-q", "song.mid", "full.mod"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "kervo: No space left on device\n");
    auto expected = inputs;
    expected.insert("full.mod");
    EXPECT_EQ(names(), expected);
}

// A module needs an output that can seek. A pipe is refused after the sample
// headers, before any pattern is made: the run's last words are "Writing..",
// without the generator's statistics, and the pipe gets the bytes up to the
// order list and no more.
TEST_F(Faults, OutputThatCannotSeek) {
    struct Case {
        const char* format;
        std::string config_line;
        std::size_t bytes_sent;  // the header before the order list
    };
    const Case cases[] = {
        {"MOD", "", 20 + 31 * 30},
        {"MTM", "modfmt 2\n", 66 + 1 * 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        dir.write("kervo.cfg", c.config_line + "def piano.wav\nsample piano.wav C2\n");
        const std::string pipe = dir.file("pipe.mod");
        std::filesystem::remove(pipe);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
        // Open for reading first, without waiting, so that the run's open finds
        // a reader; what it sends stays in the pipe until the run has ended.
        const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const RunResult result = convert({}, {"-s", "song.mid", "pipe.mod"});
        Bytes sent(1 << 16);
        const ssize_t got = read(reader, sent.data(), sent.size());
        close(reader);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, "kervo: Illegal seek\n");
        EXPECT_TRUE(result.out.ends_with("Analyzing..\n Number of pitch conversions out of range: 0\nWriting..\n"))
            << result.out;
        EXPECT_EQ(got, static_cast<ssize_t>(c.bytes_sent));
    }
}

TEST_F(Faults, ConfigurationUnreadable) {
    if (!testing::permissions_can_be_tested()) GTEST_SKIP() << "root without setpriv";
    chmod(dir.file("kervo.cfg").c_str(), 0);
    const RunResult result = convert({"", as_unprivileged_user()});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "kervo: Cannot find config file: kervo.cfg\n");
    EXPECT_EQ(names(), inputs);
}

// A file under the output name that cannot be read cannot be told from a
// module, and is kept; one that may not be written keeps the system's error
// line after "Writing..", as before.
TEST_F(Faults, OutputThatIsNoModuleAndLocked) {
    if (!testing::permissions_can_be_tested()) GTEST_SKIP() << "root without setpriv";
    struct Case { mode_t mode; std::string out, err; };
    const Case cases[] = {
        {0200, "", "kervo: Will not write over a file that cannot be read: song.mod\n"},
        {0444, "kervo ver 0.3: Converting 'song.mid' to 'song.mod'\nAnalyzing..\nWriting..\n",
         "kervo: Permission denied\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string secret = "not a module";
        dir.write("song.mod", secret);
        // The runner's own file: nobody's, when the run is made nobody's.
        if (testing::running_as_root()) {
            ASSERT_EQ(chown(dir.file("song.mod").c_str(), 65534, 65534), 0);
        }
        chmod(dir.file("song.mod").c_str(), c.mode);
        const RunResult result = convert({"", as_unprivileged_user()}, {c.out.empty() ? "-q" : "-s", "song.mid"});
        chmod(dir.file("song.mod").c_str(), 0644);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(read_file(dir.file("song.mod")), Bytes(secret.begin(), secret.end()));
        auto expected = inputs;
        expected.insert("song.mod");
        EXPECT_EQ(names(), expected);
    }
}

// An unreadable sample is no error: the module gets an empty sample in its
// place, and a warning says why.
TEST_F(Faults, SampleUnreadable) {
    if (!testing::permissions_can_be_tested()) GTEST_SKIP() << "root without setpriv";
    chmod(dir.file("piano.wav").c_str(), 0);
    const RunResult result = convert({"", as_unprivileged_user()});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.err, "kervo: Warning -- Cannot use sample file 'piano.wav': Permission denied\n");
    const Bytes mod = read_file(dir.file("song.mod"));
    ASSERT_GE(mod.size(), 1084u);
    EXPECT_EQ(mod[42], 0);
    EXPECT_EQ(mod[43], 0);
    EXPECT_EQ(mod.size(), 1084u + 1024u);
}

Bytes song_of_tracks(uint16_t tracks) {
    Bytes song = midi_header(1, tracks, 96);
    for (uint16_t t = 0; t < tracks; ++t) song = song + track_chunk(note_track(static_cast<uint8_t>(40 + t)));
    return song;
}

TEST_F(Faults, TooManyTracksForTheOpenFileLimit) {
    dir.write("song.mid", song_of_tracks(60));
    const RunResult result = convert({"ulimit -n 20;", ""});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "kervo: Too many open files\n");
    EXPECT_EQ(names(), inputs);
}

// A soft limit below 40 is raised for the run, so 30 tracks fit where the shell
// allowed 20 files.
TEST_F(Faults, SoftOpenFileLimitIsWidened) {
    dir.write("song.mid", song_of_tracks(30));
    const RunResult result = convert({"ulimit -S -n 20;", ""});
    EXPECT_EQ(result.code, 0) << result.err;
    // Every track's notes start together: more than the 4 channels hold.
    EXPECT_EQ(result.err,
              "kervo: Warning -- The song plays up to 30 notes at once, the module has 4 channels: 26 notes left out; "
              "a \"maxchan 30\" line keeps them all; a \"smartchan\" line lets the notes that matter least give way\n");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "song.mod"));
}

// A module that cannot be written whole leaves the file it would replace as it was.
TEST_F(Faults, ExistingOutputSurvivesAFailingRun) {
    Bytes precious = testing::earlier_module("an earlier module");
    const Bytes sample_data = testing::ramp(5000, 7);
    precious.insert(precious.end(), sample_data.begin(), sample_data.end());
    struct Case {
        const char* name;
        std::string before;
        Bytes song;
        std::string err;
    };
    const Case cases[] = {
        {"refused MIDI file", "", midi_header(1, 2, 96) + track_chunk(note_track()),
         "kervo: Not a legal MIDI file: song.mid\n"},
        // The file size limit stops the module's first block; the signal it raises
        // is ignored so that the write reports the error.
        {"write beyond the file size limit", "trap '' XFSZ; ulimit -f 1;", one_note_song(),
         "kervo: File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("song.mid", c.song);
        dir.write("song.mod", precious);
        const RunResult result = convert({c.before, ""});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(read_file(dir.file("song.mod")), precious);
        auto expected = inputs;
        expected.insert("song.mod");
        EXPECT_EQ(names(), expected);
    }
}

// The sanitizer build checks every test for leaks itself (LeakSanitizer is on
// by default there); the normal build's binary gets one memcheck run of a
// conversion that succeeds and one that fails.
TEST_F(Faults, NoLeaksUnderMemcheck) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build checks leaks with LeakSanitizer";
#else
    if (std::system("command -v valgrind >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
    const ProcessOptions memcheck{"", "valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible"};
    const RunResult good = convert(memcheck);
    EXPECT_EQ(good.code, 0) << good.err;
    EXPECT_EQ(good.err, "");
    dir.write("song.mid", midi_header(1, 2, 96) + track_chunk(note_track()));
    const RunResult refused = convert(memcheck);
    EXPECT_EQ(refused.code, 1) << refused.err;
    EXPECT_EQ(refused.err, "kervo: Not a legal MIDI file: song.mid\n");
#endif
}

}  // namespace
}  // namespace kervo
