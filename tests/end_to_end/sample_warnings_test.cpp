// A sample file that gives a used slot no sound is still no error (the slot
// stays empty and the run succeeds), but a warning names it and says why, so
// that a silent module never goes unexplained.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/byte_io.h"
#include "support/midi_builder.h"
#include "support/process.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

namespace fs = std::filesystem;
using testing::MidiBuilder;
using testing::read_file;
using testing::run_in;
using testing::TempDir;
using testing::VocBuilder;
using testing::WaveBuilder;

// Program 0 then program 1, one note each; program 5 is never played.
std::vector<uint8_t> two_program_song() {
    return MidiBuilder()
        .track()
        .on(0, 0, 60, 100)
        .off(24, 0, 60)
        .program(0, 0, 1)
        .on(0, 0, 62, 100)
        .off(24, 0, 62)
        .end_of_track(0)
        .bytes();
}

const std::string kConfig =
    "def lead.wav\n1 pad.wav\n5 unused.wav\n"
    "sample lead.wav C2\nsample pad.wav C2\nsample unused.wav C2\n";

TEST(SampleWarnings, NameEachUsedFileThatGivesNoSound) {
    const std::vector<uint8_t> good = WaveBuilder().format(1, 8287, 1, 8).data(testing::ramp(40)).bytes();
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> lead;  // none: no file at all
        std::string config_start;                  // lines before kConfig
        std::string warning;                       // the whole standard error
        bool lead_sounds = false;
    };
    const std::string w = "kervo: Warning -- Cannot use sample file ";
    const Case cases[] = {
        {"a good file", good, "", "", true},
        {"no file", std::nullopt, "", w + "'lead.wav': No such file or directory\n"},
        {"a sample path without its slash", good, "spath kit\n", w + "'kitlead.wav': No such file or directory\n" +
                                                                   w + "'kitpad.wav': No such file or directory\n"},
        {"an empty file", std::vector<uint8_t>{}, "", w + "'lead.wav': an empty file\n"},
        {"one raw byte", std::vector<uint8_t>{0x40}, "", w + "'lead.wav': a raw file without sound data\n"},
        {"a WAVE without data", WaveBuilder().format(1, 8287, 1, 8).bytes(), "",
         w + "'lead.wav': a WAVE file without sound data\n"},
        {"a WAVE of zero channels", WaveBuilder().format(0, 8287, 1, 8).data(testing::ramp(8)).bytes(), "",
         w + "'lead.wav': a WAVE file without sound data\n"},
        {"a VOC without a sound block", VocBuilder().text_block("hi").bytes(), "",
         w + "'lead.wav': a Creative Voice file without sound data\n"},
    };
    for (const bool quiet : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (quiet ? ", quiet" : ""));
            TempDir dir;
            dir.write("kervo.cfg", c.config_start + kConfig);
            if (c.lead) dir.write("lead.wav", *c.lead);
            dir.write("pad.wav", good);
            dir.write("song.mid", two_program_song());
            fs::create_directory(dir.path() / "kit");

            std::vector<std::string> args = {"kervo"};
            if (quiet) args.push_back("-q");
            args.push_back("song");
            const auto result = run_in(dir.path(), args);
            EXPECT_EQ(result.code, 0);
            EXPECT_EQ(result.err, c.warning);
            EXPECT_EQ(result.out.empty(), quiet);

            // The slot is there, with no sound, exactly as without the warning.
            const auto mod = read_file(dir.file("song.mod"));
            ASSERT_GE(mod.size(), 1084u);
            EXPECT_EQ(std::string(mod.begin() + 20, mod.begin() + 32), "00: lead.wav");
            EXPECT_EQ(get_be16(&mod[42]) != 0, c.lead_sounds);
        }
    }
}

// An spath without its '/' misses every file at once: after the lines that
// name them, one hint shows the line that finds them.
TEST(SampleWarnings, SpathWithoutItsSlashGetsOneHint) {
    const std::vector<uint8_t> good = WaveBuilder().format(1, 8287, 1, 8).data(testing::ramp(40)).bytes();
    struct Case {
        const char* what;
        std::string spath;
        std::vector<std::string> files;  // written with `good`
        std::string warning;
    };
    const std::string w = "kervo: Warning -- Cannot use sample file ";
    const std::string missed =
        w + "'kitlead.wav': No such file or directory\n" + w + "'kitpad.wav': No such file or directory\n";
    const Case cases[] = {
        {"both files there", "kit", {"kit/lead.wav", "kit/pad.wav"},
         missed + "kervo: Warning -- spath 'kit' lacks its trailing '/': 'spath kit/' finds these files\n"},
        {"one file there", "kit", {"kit/lead.wav"},
         missed + "kervo: Warning -- spath 'kit' lacks its trailing '/': 'spath kit/' finds 1 of these files\n"},
        {"no file there", "kit", {}, missed},
        {"with its slash", "kit/", {},
         w + "'kit/lead.wav': No such file or directory\n" + w + "'kit/pad.wav': No such file or directory\n"},
        {"the file without the slash wins", "kit", {"kitlead.wav", "kitpad.wav", "kit/lead.wav", "kit/pad.wav"}, ""},
        // The unused sample of program 5 is found with the slash too, but no
        // line names it, and no hint speaks of it.
        {"only an unused file there", "kit", {"kit/unused.wav"}, missed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directory(dir.path() / "kit");
        for (const std::string& name : c.files) dir.write(name, good);
        dir.write("kervo.cfg", "spath " + c.spath + "\n" + kConfig);
        dir.write("song.mid", two_program_song());
        const auto result = run_in(dir.path(), {"kervo", "-q", "song"});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.err, c.warning);
    }
}

// On a terminal both streams meet: the warnings stand between "Writing.." and
// the progress line of the samples, never inside it.
TEST(SampleWarnings, ComeBeforeTheSampleProgressLine) {
    TempDir dir;
    dir.write("kervo.cfg", kConfig);
    dir.write("song.mid", two_program_song());
    // Standard error joins standard output, as on a terminal.
    const auto result =
        testing::run_binary(dir.path(), {"song"}, {.before = "", .wrapper = "sh -c 'exec \"$0\" \"$@\" 2>&1'"});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out,
              "kervo ver 0.3: Converting 'song.mid' to 'song.mod'\n"
              "Analyzing..\n"
              "Writing..\n"
              "kervo: Warning -- Cannot use sample file 'lead.wav': No such file or directory\n"
              "kervo: Warning -- Cannot use sample file 'pad.wav': No such file or directory\n"
              "Writing 2 samples: ..\n"
              "Done.\n");
}

}  // namespace
}  // namespace kervo
