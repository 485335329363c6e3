// An interrupted run leaves nothing behind: SIGINT, SIGTERM or SIGHUP while the
// module is being written, or a standard output whose reader has gone
// (SIGPIPE), removes the hidden temporary file, leaves an existing output as
// it was, and ends the process by that signal.
//
// The signal must reach the run while the temporary file exists, every time.
// The run's standard output is a pipe that the test has filled and never
// reads: the progress line that kervo flushes once the module's samples are
// being written then blocks until the signal comes. The test waits for the
// temporary file to appear, so the signal is sent while the writing is held
// up, whatever the machine's speed.
//
// scripts/windows-test.sh runs the last test with the Windows build under
// Wine, which hands SIGINT to a console program as Ctrl-C.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/hostile_files.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename().string());
    return found;
}

bool is_temporary(const std::string& name) {
    return name.rfind(".song.mod.kervo-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
}

// A pipe whose buffer is full: a write to it blocks until its reader reads.
struct FullPipe {
    int read_end = -1;
    int write_end = -1;

    FullPipe() {
        int ends[2];
        if (pipe(ends) != 0) return;
        read_end = ends[0];
        write_end = ends[1];
        const int flags = fcntl(write_end, F_GETFL);
        fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
        const std::vector<char> page(4096, 'x');
        while (write(write_end, page.data(), page.size()) > 0) {
        }
        while (write(write_end, page.data(), 1) > 0) {
        }
        // The writer (kervo) must block, not fail with EAGAIN.
        fcntl(write_end, F_SETFL, flags);
    }
    ~FullPipe() {
        close_reader();
        if (write_end >= 0) close(write_end);
    }
    // The reader goes, as `head` does once it has its lines: a write that
    // waits on the pipe then fails with EPIPE and raises SIGPIPE.
    void close_reader() {
        if (read_end >= 0) close(read_end);
        read_end = -1;
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    // Everything the pipe holds until its writers are gone.
    std::string drain() {
        close(write_end);
        write_end = -1;
        std::string all;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(read_end, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(got));
        return all;
    }
};

class Interrupt : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("kervo.cfg", std::string("def piano.wav\nsample piano.wav C2\n"));
        dir.write("piano.wav", testing::WaveBuilder().format(1, 8287, 1, 8).data(testing::ramp(40)).bytes());
        dir.write("song.mid", testing::one_note_song());
    }

    // Starts `program` (kervo, by default this build's) on song.mid ->
    // song.mod with standard output on the full pipe; `ignored` is a signal
    // that it inherits as ignored (as under nohup).
    pid_t start(FullPipe& pipe, int ignored = 0, std::vector<std::string> program = {KERVO_BINARY}) const {
        const std::string directory = dir.path().string();
        program.push_back("song.mid");
        std::vector<char*> argv;
        for (auto& word : program) argv.push_back(word.data());
        argv.push_back(nullptr);
        const pid_t child = fork();
        if (child != 0) return child;
        // In the child: only calls that are safe after fork.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, s == ignored ? SIG_IGN : SIG_DFL);
        const int null = open("/dev/null", O_RDWR);
        if (chdir(directory.c_str()) != 0 || null < 0) _exit(126);
        dup2(null, 0);
        dup2(pipe.write_end, 1);
        dup2(null, 2);
        close(pipe.read_end);
        execv(argv[0], argv.data());
        _exit(127);
    }

    // Waits until the run has made its temporary file (it then blocks on the
    // pipe); false when it never does.
    bool wait_for_temporary() const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            for (const auto& name : names_in(dir.path())) {
                if (is_temporary(name)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The child's wait status once it has ended, killing it when it is still
    // there after a minute: a run that the signal did not end is a failure,
    // not a test that never returns.
    static int wait_for_end(pid_t child) {
        int status = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "the run was still going a minute after the signal";
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return status;
    }

    std::set<std::string> inputs_and(const std::string& name) const {
        std::set<std::string> names = inputs;
        names.insert(name);
        return names;
    }

    TempDir dir;
    const std::set<std::string> inputs{"kervo.cfg", "piano.wav", "song.mid"};
};

TEST_F(Interrupt, RemovesTheTemporaryFileAndEndsByTheSignal) {
    struct Case {
        int signal_number;
        bool output_exists;
    };
    // SIGPIPE is not sent: the pipe's reader goes, and the write that waits
    // on it raises the signal in the run itself.
    for (const Case c : {Case{SIGINT, true}, Case{SIGTERM, false}, Case{SIGHUP, true}, Case{SIGPIPE, true},
                         Case{SIGPIPE, false}}) {
        SCOPED_TRACE(strsignal(c.signal_number));
        // What a failed case left must not pass for this case's file.
        for (const auto& name : names_in(dir.path())) {
            if (is_temporary(name)) fs::remove(dir.path() / name);
        }
        if (c.output_exists) {
            dir.write("song.mod", testing::earlier_module("previous"));
        } else {
            fs::remove(dir.file("song.mod"));
        }
        FullPipe pipe;
        ASSERT_GE(pipe.write_end, 0);
        const pid_t child = start(pipe);
        ASSERT_GT(child, 0);
        const bool held_up = wait_for_temporary();
        if (held_up && c.signal_number == SIGPIPE) {
            pipe.close_reader();
        } else {
            kill(child, held_up ? c.signal_number : SIGKILL);
        }
        const int status = wait_for_end(child);
        ASSERT_TRUE(held_up) << "the run never made its temporary file";

        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << "status " << status;
        std::set<std::string> expected = inputs;
        if (c.output_exists) expected.insert("song.mod");
        EXPECT_EQ(names_in(dir.path()), expected);
        if (c.output_exists) {
            EXPECT_EQ(testing::read_file(dir.file("song.mod")), testing::earlier_module("previous"));
        }
    }
}

// A signal that the caller ignores stays ignored: the run goes on and writes
// its module, once its output is read (SIGHUP) or when the writes to the
// pipe whose reader went fail instead (SIGPIPE).
TEST_F(Interrupt, AnIgnoredSignalLetsTheRunFinish) {
    for (const int signal_number : {SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal_number));
        fs::remove(dir.file("song.mod"));
        FullPipe pipe;
        ASSERT_GE(pipe.write_end, 0);
        const pid_t child = start(pipe, signal_number);
        ASSERT_GT(child, 0);
        const bool held_up = wait_for_temporary();
        std::string out;
        if (!held_up) {
            kill(child, SIGKILL);
        } else if (signal_number == SIGPIPE) {
            pipe.close_reader();
        } else {
            kill(child, signal_number);
            out = pipe.drain();
        }
        const int status = wait_for_end(child);
        ASSERT_TRUE(held_up) << "the run never made its temporary file";

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        if (signal_number == SIGHUP) {
            EXPECT_NE(out.find("Done.\n"), std::string::npos);
        }
        std::set<std::string> expected = inputs;
        expected.insert("song.mod");
        EXPECT_EQ(names_in(dir.path()), expected);
        EXPECT_GT(testing::read_file(dir.file("song.mod")).size(), 1084u) << "a whole module";
    }
}

// Ctrl-C on Windows: the same cleanup, and the status a program that
// Ctrl-C ended has (STATUS_CONTROL_C_EXIT, whose low byte Wine passes on).
TEST_F(Interrupt, CtrlCUnderWineRemovesTheTemporaryFile) {
    const char* wine = std::getenv("KERVO_WINE");
    const char* windows_kervo = std::getenv("KERVO_WINDOWS_BINARY");
    if (wine == nullptr || windows_kervo == nullptr) GTEST_SKIP() << "runs under Wine, from scripts/windows-test.sh";
    constexpr int kControlCExitLowByte = 0x3A;  // of 0xC000013A
    dir.write("song.mod", testing::earlier_module("previous"));
    FullPipe pipe;
    ASSERT_GE(pipe.write_end, 0);
    const pid_t child = start(pipe, 0, {wine, windows_kervo});
    ASSERT_GT(child, 0);
    const bool held_up = wait_for_temporary();
    kill(child, held_up ? SIGINT : SIGKILL);
    const int status = wait_for_end(child);
    ASSERT_TRUE(held_up) << "the run never made its temporary file";
    // The handler marks the open file for deletion, and it goes when the
    // process's handles close. Under Wine that happens in its server, which
    // may do it a moment after the process's end has been reported (seen: 1
    // ms, in 5 of 30 runs): give it two seconds. Without the handler the file
    // stays for good.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (names_in(dir.path()) != inputs_and("song.mod") && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kControlCExitLowByte) << "status " << status;
    EXPECT_EQ(names_in(dir.path()), inputs_and("song.mod"));
    EXPECT_EQ(testing::read_file(dir.file("song.mod")), testing::earlier_module("previous"));
}

}  // namespace
}  // namespace kervo
