// Inputs from anywhere: every one must end in a clean outcome, the exit code and
// message that a user can act on, and either a whole module or none at all.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/hostile_files.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::Bytes;
using testing::kEndOfTrack;
using testing::midi_header;
using testing::note_track;
using testing::operator+;
using testing::one_note_song;
using testing::read_file;
using testing::run_in;
using testing::RunResult;
using testing::TempDir;
using testing::track_chunk;
using testing::varlen;

// Expected output is compared in full, so these texts carry the program name and the closing
// newline. kRefused and kOneNeverEnded are expected on the error stream, but kPremature on
// standard output, even though the runs are given -q.
const std::string kRefused = "kervo: Not a legal MIDI file: song.mid\n";
const std::string kPremature = "** MIDI file ends prematurely **\n";
const std::string kOneNeverEnded = "kervo: Warning -- No note-off before the end of the song: 1 note left out\n";

// A row length that cannot be had from the file's division and the fraction.
std::string no_row_length(int fract, int division) {
    // Cases that pass no -f option expect 16 here, the default fraction. A sixteenth at 96 ticks
    // per quarter note is 96 * 4 / 16 = 24 ticks; at 1 tick per quarter note it would be a quarter
    // of a tick, which no row can have.
    return "kervo: Cannot quantize with a fraction of " + std::to_string(fract) + " at " +
           std::to_string(division) + " ticks per quarter note\n";
}

// A configuration with one melodic and one drum sample, and room for a song.
class Kit {
public:
    Kit() {
        dir.write("kervo.cfg", std::string("def piano.wav\nd36 kick.voc\nsample piano.wav C2\nsample kick.voc C2\n"));
        dir.write("piano.wav", testing::WaveBuilder().format(1, 8287, 1, 8).data(testing::ramp(40)).bytes());
        dir.write("kick.voc", testing::VocBuilder().sound_block(131, testing::ramp(30)).bytes());
    }

    // Puts the song in place and runs the converter on it. The argument list starts with the
    // program's name, and the options go before the file name. A test that wants another
    // configuration or sample must write it through dir before this call, since the run reads what
    // is there.
    RunResult convert(const Bytes& song, std::vector<std::string> options = {}) const {
        dir.write("song.mid", song);
        std::vector<std::string> args{"kervo", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("song.mid");
        return run_in(dir.path(), args);
    }

    // Every name in the directory, so that a test sees stray temporary files too.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    bool has_module() const { return names().count("song.mod") != 0; }

    TempDir dir;
};

// A refused run leaves exactly the files it found.
void expect_nothing_written(const Kit& kit) {
    // The whole set is compared, so a half-written song.mod or a leftover temporary file fails the
    // check as well. It holds only after convert(), which creates song.mid. The extra parentheses
    // keep the macro from splitting its argument at the commas inside the braces.
    EXPECT_EQ(kit.names(), (std::set<std::string>{"kervo.cfg", "kick.voc", "piano.wav", "song.mid"}));
}

// The parts of a MOD file that must add up whatever went in.
void expect_whole_mod(const Kit& kit) {
    // Being a void function, this may use ASSERT, which guards the fixed offsets read below. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    const Bytes mod = read_file(kit.dir.file("song.mod"));
    ASSERT_GE(mod.size(), 1084u);
    // Offset 950 comes right after the 20-byte title and 31 sample headers of 30 bytes. The byte
    // there is the song length, and it equals the number of stored patterns only as long as no
    // pattern is played twice in the order list.
    const std::size_t patterns = mod[950];
    EXPECT_GE(patterns, 1u);
    EXPECT_LE(patterns, 128u);
    std::size_t sample_bytes = 0;
    // Sample lengths are big-endian counts of 16-bit words, 22 bytes into each header, hence 20 +
    // 22 = 42 for the first. A 40-byte sample is stored as 0, 20 and gives 2 * 20.
    for (std::size_t s = 0; s < 31; ++s) sample_bytes += 2u * ((mod[42 + 30 * s] << 8) | mod[43 + 30 * s]);
    // A pattern takes 64 rows of 4 channels at 4 bytes, or 1024 bytes. One pattern and 40 bytes of
    // sound must give 1084 + 1024 + 40 = 2148 bytes, so both a truncated file and stray bytes at
    // its end show up.
    EXPECT_EQ(mod.size(), 1084 + patterns * 4 * 256 + sample_bytes);
    EXPECT_EQ(Bytes(mod.begin() + 1080, mod.begin() + 1084), (Bytes{'M', '!', 'K', '!'}));
}

// The byte count in the header of sample 1 (0 for a file too short to hold one).
std::size_t first_sample_bytes(const Kit& kit) {
    const Bytes mod = read_file(kit.dir.file("song.mod"));
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded by hand
    // and 0 returned before the header is indexed.
    if (mod.size() < 1084) {
        ADD_FAILURE() << "no whole MOD header";
        return 0;
    }
    return 2u * ((mod[42] << 8) | mod[43]);
}

Bytes repeated(const Bytes& piece, std::size_t times) {
    Bytes out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

struct MidiCase {
    const char* name;
    Bytes song;
    std::vector<std::string> options;
    // Also selects the check of the directory: 0 demands a whole module, anything else demands
    // that no file was added.
    int code;
    std::string err;
    std::string out;  // exact; -q is always given
};

TEST(HostileInputs, MidiFiles) {
    const Bytes header = midi_header(0, 1, 96);
    // A set-tempo meta event at delta 0 whose three data bytes, the microseconds per quarter note,
    // are all zero. It goes in front of the note events, so it is in force when the notes start.
    const Bytes tempo_zero{0x00, 0xFF, 0x51, 0x03, 0, 0, 0};
    // A file is refused when a chunk header is missing or incomplete, but a track that merely
    // stops early, or claims more bytes than follow, is converted as far as it goes. The header is
    // 14 bytes long, so the cuts at 9 and 13 fall inside the format and division fields. The
    // wrapping case adds up 80 deltas of 2^28 - 1 ticks, 21474836400 in all, about five times what
    // 32 bits can count. A division with its top bit set, as in 0xE728, means SMPTE time.
    const MidiCase cases[] = {
        {"empty file", {}, {}, 1, kRefused, ""},
        {"header cut after the pattern", Bytes(header.begin(), header.begin() + 9), {}, 1, kRefused, ""},
        {"header cut in the division", Bytes(header.begin(), header.begin() + 13), {}, 1, kRefused, ""},
        {"header with no track", header, {}, 1, kRefused, kPremature},
        {"second of two tracks missing", midi_header(1, 2, 96) + track_chunk(note_track()), {}, 1, kRefused,
         kPremature},
        {"track cut in its length", header + Bytes{'M', 'T', 'r', 'k', 0, 0}, {}, 1, kRefused, kPremature},
        {"track cut before its end", header + track_chunk(Bytes{0x00, 0x90, 60, 100, 0x18, 0x80}), {}, 0,
         kOneNeverEnded, ""},
        {"track length beyond the file", header + track_chunk(note_track(), 0xFFFFFFF0u), {}, 0, "", ""},
        {"delta of forty varlen bytes",
         header + track_chunk(Bytes{0x00, 0x90, 60, 100} + Bytes(40, 0xFF) + Bytes{0x7F, 0x80, 60, 0, 0x00} +
                              kEndOfTrack),
         {}, 0, "", ""},
        {"varlen running to the end of the file", header + track_chunk(Bytes(5000, 0x81)), {}, 0, "", ""},
        {"sysex length far beyond the file",
         header + track_chunk(Bytes{0x00, 0x90, 60, 100, 0x00, 0xF0} + varlen(0x0FFFFFFF) + Bytes{1, 2, 3}), {}, 0,
         kOneNeverEnded, ""},
        {"meta length far beyond the file",
         header + track_chunk(Bytes{0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}), {}, 0, "", ""},
        {"delta times that wrap the tick counter",
         header + track_chunk(repeated(Bytes{0x00, 0x90, 60, 100} + varlen(0x0FFFFFFF) + Bytes{0x80, 60, 0} +
                                           varlen(0x0FFFFFFF),
                                       40) +
                              Bytes{0x00} + kEndOfTrack),
         {}, 0, "kervo: Warning -- Pattern limit 128 reached. Aborting!\n", ""},
        {"division 0", midi_header(0, 1, 0) + track_chunk(note_track()), {}, 1, no_row_length(16, 0), ""},
        {"division 1", midi_header(0, 1, 1) + track_chunk(note_track()), {}, 1, no_row_length(16, 1), ""},
        {"division 32767", midi_header(0, 1, 32767) + track_chunk(note_track()), {}, 0, "", ""},
        {"SMPTE division", midi_header(0, 1, 0xE728) + track_chunk(note_track()), {}, 1, kRefused, ""},
        {"fract of 32767", one_note_song(), {"-f32767"}, 1, no_row_length(32767, 96), ""},
        {"fract of -8", one_note_song(), {"-f-8"}, 1, no_row_length(-8, 96), ""},
        {"fract 1 (triplets of nothing)", one_note_song(), {"-f1"}, 1, no_row_length(1, 96), ""},
        {"tempo 0", header + track_chunk(tempo_zero + note_track()), {}, 0, "", ""},
        {"format 2", midi_header(2, 1, 96) + track_chunk(note_track()), {}, 1, kRefused, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that a module from an earlier one can neither pass for
        // this run's output nor upset the check that nothing was written.
        const Kit kit;
        const RunResult result = kit.convert(c.song, c.options);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, c.out);
        if (c.code == 0) {
            expect_whole_mod(kit);
        } else {
            expect_nothing_written(kit);
        }
    }
}

// Raises the soft limit of open files for one test and puts it back after.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t wanted) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit raised = saved_;
        // The limit is only ever raised: a soft limit of 1024 becomes the wanted 3100, while a
        // higher or unlimited one stays as it is.
        if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < wanted) raised.rlim_cur = wanted;
        // A hard limit below the wanted number ends the test here, before setrlimit is tried,
        // because a soft limit may not exceed the hard one. The caller must ask fits() and skip if
        // it is false.
        fits_ = (saved_.rlim_max == RLIM_INFINITY || saved_.rlim_max >= wanted) && setrlimit(RLIMIT_NOFILE, &raised) == 0;
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    bool fits() const { return fits_; }

private:
    rlimit saved_{};
    bool fits_ = false;
};

// One handle per track: as many tracks as the process may hold files open.
TEST(HostileInputs, ThousandsOfTracks) {
    const Kit kit;
    // Must live until the conversion is over, as its destructor lowers the limit again. The 100
    // above the number of tracks leave room for the other files the process holds open.
    const OpenFileLimit limit(3100);
    if (!limit.fits()) GTEST_SKIP() << "the hard limit of open files is below 3100";
    constexpr uint16_t kTracks = 3000;
    Bytes song = midi_header(1, kTracks, 96);
    // The remainder keeps the key within MIDI's 0 to 127, so keys repeat from track 128 on. Equal
    // keys on different tracks still count as separate notes: 3000 sound at once, 4 fit, and 2996
    // are reported. The hint stops at 32 channels because 3000 is beyond what a module can have.
    for (uint16_t t = 0; t < kTracks; ++t) song = song + track_chunk(note_track(static_cast<uint8_t>(t % 128)));
    const RunResult result = kit.convert(song);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "kervo: Warning -- The song plays up to 3000 notes at once, the module has 4 channels: 2996 "
                          "notes left out; a module has at most 32 channels (\"maxchan 32\"); a \"smartchan\" line "
                          "lets the notes that matter least give way\n");
    expect_whole_mod(kit);
}

// The expected numbers follow from the module's size: 128 patterns of 64 rows are 8192 rows, and
// at 24 ticks each they cover 196608 ticks. With notes going to the nearest row, those on ticks 1
// to 196595 fit, which leaves out 500000 - 196595 = 303405. Rows of 64 ticks, as -f4t gives, need
// only 7813 rows for the whole song.
TEST(HostileInputs, TrackOfMillionsOfEvents) {
    const Kit kit;
    // Two million events: a note on and off on every tick, and controllers between.
    const Bytes piece{0x01, 0x90, 60, 100, 0x00, 0xB0, 7, 100, 0x00, 0x80, 60, 0, 0x00, 0xE0, 0, 64};
    // Each 16-byte piece moves time on by a single tick, so up to 24 notes fall on one row. Of the
    // 196595 notes within the module, 4 on each of the 8192 rows are kept, 32768 in all, and the
    // other 163827 are reported as left out for want of channels.
    const RunResult result = kit.convert(midi_header(0, 1, 96) + track_chunk(repeated(piece, 500000) + Bytes{0} + kEndOfTrack));
    EXPECT_EQ(result.code, 0);
    // 500000 ticks of 24-tick rows, with a note on every tick.
    EXPECT_EQ(result.err,
              "kervo: Warning -- Pattern limit 128 reached. Aborting!\n"
              "kervo: Warning -- The module holds 17:03 of 43:24: 303405 notes left out; -f4t holds all of it\n"
              "kervo: Warning -- The song plays up to 24 notes at once, the module has 4 channels: 163827 notes left "
              "out; a \"maxchan 24\" line keeps them all; a \"smartchan\" line lets the notes that matter least "
              "give way\n");
    expect_whole_mod(kit);
}

struct ConfigCase {
    const char* name;
    std::string config;
    int code;
    std::string err;
};

TEST(HostileInputs, Configurations) {
    std::string garbage;
    // The multiplier is odd, so the sequence runs through all 256 byte values before it repeats,
    // control characters and line ends included. It starts with 13, a carriage return, which is
    // why the quoted word begins at the second byte, 0xfc.
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);
    const std::string ten_mb(10 * 1024 * 1024, 'x');
    const std::string kit_lines = "def piano.wav\nsample piano.wav C2\n";
    // The garbage's first word: its bytes of no UTF-8 character escaped, its two characters kept.
    const std::string quoted_garbage =
        "'\\xfc\\xeb\\xda\xc9\xb8\\xa7\\x96\\x85tcRA0\\x1f\\x0e\\xfd\\xec\\xdb\xca\xb9\\xa8\\x97\\x86udSB1'";
    // The numbers beyond 16 bits are chosen to look valid if cut short: 65664 would become program
    // 128, 65572 drum key 36 and 65540 a maxchan of 4. The refusal therefore shows that the range
    // is checked on the full value. An unknown keyword is quoted up to 100 characters, whereas the
    // warning about a sample file repeats its name in full.
    const ConfigCase cases[] = {
        {"binary garbage", garbage, 1,
         "kervo: Error in config file: line 1\nkervo: line 1: unknown keyword " + quoted_garbage + "\n"},
        {"garbage after a Ctrl-Z", kit_lines + "\x1a" + garbage, 0, ""},
        {"a 10 MB comment line", "#" + ten_mb + "\n" + kit_lines, 0, ""},
        {"a 10 MB unknown keyword", kit_lines + ten_mb + "\n", 1,
         "kervo: Error in config file: line 3\nkervo: line 3: unknown keyword '" + std::string(100, 'x') + "...'\n"},
        {"a 10 MB instrument name", kit_lines + "0 " + ten_mb + "\nsample " + ten_mb + " C2\n", 0,
         "kervo: Warning -- Cannot use sample file '" + ten_mb + "': File name too long\n"},
        {"a 10 MB sample path", "spath " + ten_mb + "\n" + kit_lines, 0,
         "kervo: Warning -- Cannot use sample file '" + ten_mb + "piano.wav': File name too long\n"},
        {"NUL bytes in a line", std::string("def piano.wav\0junk\nsample piano.wav C2\n", 37), 0, ""},
        {"a program number beyond 16 bits", kit_lines + "65664 piano.wav\n", 1,
         "kervo: Error in config file: line 3\nkervo: line 3: program '65664' is out of range 0 to 128\n"},
        {"a drum key beyond 16 bits", kit_lines + "d65572 piano.wav\n", 1,
         "kervo: Error in config file: line 3\nkervo: line 3: drum key 'd65572' is out of range d0 to d127\n"},
        {"a channel count beyond 16 bits", kit_lines + "maxchan 65540\n", 1,
         "kervo: Error in config file: line 3\nkervo: line 3: maxchan '65540' is out of range 1 to 32\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kit kit;
        // Replaces the configuration the constructor wrote, so it has to come before the
        // conversion.
        kit.dir.write("kervo.cfg", c.config);
        const RunResult result = kit.convert(one_note_song());
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.err, c.err);
        if (c.code == 0) {
            expect_whole_mod(kit);
        } else {
            expect_nothing_written(kit);
        }
    }
}

TEST(HostileInputs, HundredThousandInstrumentNames) {
    Kit kit;
    std::string config = "def";
    for (int i = 0; i < 100000; ++i) config += " n" + std::to_string(i);
    config += "\n";
    // Gives a tuning to every thousandth name only, 100 of the 100000.
    for (int i = 0; i < 100000; i += 1000) config += "sample n" + std::to_string(i) + " C2\n";
    // Program 0 gets a sample of its own that exists. The song selects program 1, which has no
    // line and so falls back on the def list.
    config += "0 piano.wav\nsample piano.wav C2\n";
    kit.dir.write("kervo.cfg", config);
    // Program 1 plays from the default list: the nearest tuned candidate, which has no file.
    const Bytes song = midi_header(0, 1, 96) + track_chunk(Bytes{0x00, 0xC0, 1} + note_track());
    const RunResult result = kit.convert(song);
    EXPECT_EQ(result.code, 0);
    // Each untuned name has its line, then the one sample the song uses.
    const std::string sample_warning = "kervo: Warning -- Cannot use sample file 'n0': No such file or directory\n";
    // Without this guard a shorter text would make the unsigned subtraction below wrap round, and
    // substr would throw instead of the test failing with a message.
    ASSERT_GE(result.err.size(), sample_warning.size());
    EXPECT_EQ(result.err.substr(result.err.size() - sample_warning.size()), sample_warning);
    // One line for each of the 100000 - 100 untuned names, and one for the missing file n0.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 99900 + 1);
    EXPECT_NE(result.err.find("kervo: Warning -- No sample line for 'n1001': left out of def; did you mean 'n1000'?\n"),
              std::string::npos);
    expect_whole_mod(kit);
}

// Names are paths as the configuration wrote them: a directory or a device is
// no sample (and a warning says so), and a path outside the directory is read
// where it points.
TEST(HostileInputs, SampleNamesThatArePaths) {
    struct Case {
        const char* name;
        std::size_t sample_bytes;
        const char* why;  // the warning's reason, if any
    };
    // "Not a regular file" covers the devices, of which /dev/zero would never come to an end if it
    // were read. The trailing slash in "piano.wav/" asks for a directory, so the system refuses it
    // although the file exists.
    const Case cases[] = {{"..", 0, "Is a directory"},
                          {".", 0, "Is a directory"},
                          {"/", 0, "Is a directory"},
                          {"/dev/zero", 0, "not a regular file"},
                          {"/dev/null", 0, "not a regular file"},
                          {"sub/../piano.wav", 40, nullptr},
                          {"../kervo-no-such-dir/x", 0, "No such file or directory"},
                          {"piano.wav/", 0, "Not a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kit kit;
        // The system resolves "sub/../piano.wav" step by step, so sub has to exist for the path to
        // reach the sample.
        std::filesystem::create_directory(kit.dir.path() / "sub");
        kit.dir.write("kervo.cfg", "def " + std::string(c.name) + "\nsample " + c.name + " C2\n");
        const RunResult result = kit.convert(one_note_song());
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.err, c.why == nullptr ? std::string()
                                               : "kervo: Warning -- Cannot use sample file '" + std::string(c.name) +
                                                     "': " + c.why + "\n");
        expect_whole_mod(kit);
        EXPECT_EQ(first_sample_bytes(kit), c.sample_bytes);
    }
}

// Every sample kind cut at every offset of its headers, and a little into its
// sound: the module still accounts for every byte it holds, the sample holds no
// more than the cut file had, and a warning comes exactly when it holds nothing.
TEST(HostileInputs, SampleFilesCutAtEveryHeaderOffset) {
    const Bytes voc = testing::VocBuilder().text_block("hi").sound_block(131, testing::ramp(20)).bytes();
    // Stereo 16-bit sound, with a chunk of odd size between the format and the data, so that the
    // cuts also fall inside a chunk that has to be skipped.
    const Bytes wave = testing::WaveBuilder().format(2, 22050, 4, 16).chunk("LIST", {1, 2, 3}).data(testing::ramp(40)).bytes();
    const Bytes raw = testing::ramp(9);
    for (const auto* whole : {&voc, &wave, &raw}) {
        // The last round takes the whole file, so the uncut form is tested too.
        for (std::size_t cut = 0; cut <= whole->size(); ++cut) {
            SCOPED_TRACE((whole == &voc ? "VOC cut at " : whole == &wave ? "WAVE cut at " : "raw cut at ") +
                         std::to_string(cut));
            Kit kit;
            kit.dir.write("piano.wav", Bytes(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(cut)));
            const RunResult result = kit.convert(one_note_song());
            ASSERT_EQ(result.code, 0);
            expect_whole_mod(kit);
            // The module counts in 16-bit words, and a length may not be rounded up past the
            // file's end: a file cut to 1 byte must give an empty sample, not one of 2 bytes.
            EXPECT_LE(first_sample_bytes(kit), cut);
            if (first_sample_bytes(kit) > 0) {
                EXPECT_EQ(result.err, "");
            } else {
                // Searching backwards from position 0 can match only at the start, which makes
                // this a prefix test. The reason after the prefix is left open, as it may differ
                // with the place of the cut.
                EXPECT_EQ(result.err.rfind("kervo: Warning -- Cannot use sample file 'piano.wav': ", 0), 0u)
                    << result.err;
            }
        }
    }
}

}  // namespace
}  // namespace kervo
