/*
 * Checks how VOC, WAVE and raw files turn into the sample data of a module. Tables of small files,
 * built in memory and written to a temporary directory, go through the probe, which gives a rate,
 * and through two copies. The plain copy gives 8-bit data, signed for MOD or unsigned for MTM, of
 * even length and at most 131070 bytes; the delta copy for XM keeps 16 bits and odd lengths. VOC
 * and 8-bit WAVE sound is unsigned in the file, wider WAVE and raw sound signed, which decides
 * whether the top bit is flipped. The copy helper also holds the probe against the copy for each
 * file it is given.
 */
#include "samples/sample_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/byte_io.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::flipped;
using testing::ramp;
using testing::TempDir;
using testing::VocBuilder;
using testing::WaveBuilder;

// 16-bit little-endian stereo frames whose left samples have the given top bytes
// (low bytes 0x11, right channel 0x22 0x33 so that a wrong byte shows).
std::vector<uint8_t> stereo16(const std::vector<uint8_t>& left_top) {
    // Each frame takes 4 bytes, low byte first: a top byte of 0x80 becomes 11 80 22 33.
    std::vector<uint8_t> frames;
    for (uint8_t top : left_top) frames.insert(frames.end(), {0x11, top, 0x22, 0x33});
    return frames;
}

// Cuts a built file short, to end it inside a header. `count` must not exceed the size, or resize
// would append zeros instead.
std::vector<uint8_t> head(std::vector<uint8_t> bytes, std::size_t count) {
    bytes.resize(count);
    return bytes;
}

// The length the copy returned beside the bytes it really wrote, kept apart so that tests can
// compare the two.
struct Copied {
    uint32_t length = 0;
    std::vector<uint8_t> bytes;
};

// Copies into an empty output, so `bytes` holds this one copy and nothing before it.
// `signed_output` is true for MOD data and false for MTM.
Copied copy(const std::string& path, bool signed_output) {
    MemoryOutput out;
    Copied result;
    result.length = copy_sample_data(out, path, signed_output);
    result.bytes = out.bytes;
    // Every copy in these tables also checks that the probe, which reads only
    // headers, knows whether the copy gives any sound.
    EXPECT_EQ(probe_sample(path).problem.empty(), result.length > 0) << "the probe misjudges " << path;
    return result;
}

TEST(SampleFiles, PathIsThePrefixFollowedByTheName) {
    EXPECT_EQ(sample_path("", "piano.wav"), "piano.wav");
    EXPECT_EQ(sample_path("samples/", "piano.wav"), "samples/piano.wav");
    // No separator is added: the name is looked for beside the directory.
    EXPECT_EQ(sample_path("samples", "piano.wav"), "samplespiano.wav");
}

// A VOC rate is 1000000 / (256 - time constant), rounded down: 166 gives 1000000 / 90 = 11111.
// Where a file states no rate the probe falls back to 8287, but a WAVE rate of 0 is reported as it
// stands.
TEST(SampleFiles, ProbedRates) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint32_t rate;
    };
    // The VOC rate is read from the first block alone: a gap before that block is followed through
    // the header's offset, while a text block in front leaves the fallback. The cuts fall just
    // before the bytes needed: the time constant is at byte 30, and the WAVE rate covers bytes 24
    // to 27, so 26 bytes hold half of it.
    const Case cases[] = {
        {"voc tc 0", VocBuilder().sound_block(0, ramp(4)).bytes(), 3906},
        {"voc tc 131", VocBuilder().sound_block(131, ramp(4)).bytes(), 8000},
        {"voc tc 166", VocBuilder().sound_block(166, ramp(4)).bytes(), 11111},
        {"voc tc 211", VocBuilder().sound_block(211, ramp(4)).bytes(), 22222},
        // Above 65535 Hz the whole rate is kept.
        {"voc tc 255", VocBuilder().sound_block(255, ramp(4)).bytes(), 1000000},
        {"voc behind a gap", VocBuilder().gap(7).sound_block(131, ramp(4)).bytes(), 8000},
        {"voc starting with text", VocBuilder().text_block("hi").sound_block(131, ramp(4)).bytes(), 8287},
        {"voc without blocks", VocBuilder().bytes(), 8287},
        {"voc header cut in its offset", head(VocBuilder().sound_block(131, ramp(4)).bytes(), 21), 8287},
        {"voc ending before its time constant", head(VocBuilder().sound_block(131, ramp(4)).bytes(), 30), 8287},
        {"wave 44100", WaveBuilder().format(1, 44100, 1, 8).data(ramp(4)).bytes(), 44100},
        {"wave 96000", WaveBuilder().format(2, 96000, 4, 16).data(ramp(8)).bytes(), 96000},
        {"wave 0 Hz", WaveBuilder().format(1, 0, 1, 8).data(ramp(4)).bytes(), 0},
        {"wave behind an odd chunk", WaveBuilder().chunk("LIST", ramp(3)).format(1, 22050, 1, 8).bytes(), 22050},
        {"wave without fmt", WaveBuilder().data(ramp(4)).bytes(), 8287},
        {"wave cut in its rate", head(WaveBuilder().format(1, 22050, 1, 8).bytes(), 26), 8287},
        {"raw", ramp(100), 8287},
        {"empty", {}, 8287},
    };
    // The name on disk has no extension, so the kind of file can only come from its bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(probe_sample(dir.write("sample", c.file)).rate, c.rate);
    }
    // Neither a path that does not exist nor a directory may throw or give another rate than the
    // fallback.
    EXPECT_EQ(probe_sample(dir.file("missing")).rate, 8287u);
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_EQ(probe_sample(dir.file("folder")).rate, 8287u);
}

TEST(SampleFiles, CopiedBytesForEachKindAndSignedness) {
    TempDir dir;
    const auto sound = ramp(10, 0x7B);  // crosses 0x80, so a missing or extra flip shows
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<uint8_t> mod;  // signed output
        std::vector<uint8_t> mtm;  // unsigned output
    };
    // The 24-bit frames 01 02 90 and 04 05 10 keep their last bytes, 0x90 and 0x10, which are the
    // top ones in little-endian order. In the second VOC case another sound block follows, and its
    // bytes must not appear: the copy ends with the first.
    const Case cases[] = {
        {"voc", VocBuilder().sound_block(131, sound).bytes(), flipped(sound), sound},
        {"voc after a text block", VocBuilder().text_block("odd").sound_block(131, sound).block(1, ramp(6)).bytes(),
         flipped(sound), sound},
        {"wave 8-bit mono", WaveBuilder().format(1, 11025, 1, 8).data(sound).bytes(), flipped(sound), sound},
        {"wave 16-bit stereo", WaveBuilder().format(2, 44100, 4, 16).data(stereo16(sound)).bytes(), sound,
         flipped(sound)},
        {"wave 8-bit stereo", WaveBuilder().format(2, 8000, 2, 8).data({1, 2, 3, 4, 5, 6}).bytes(),
         {0x81, 0x83}, {1, 3}},  // three frames, rounded down to two
        {"wave 24-bit mono", WaveBuilder().format(1, 48000, 3, 24).data({1, 2, 0x90, 4, 5, 0x10}).bytes(),
         {0x90, 0x10}, {0x10, 0x90}},
        {"wave with an odd chunk before data",
         WaveBuilder().format(1, 8000, 1, 8).chunk("LIST", ramp(5, 0xAA)).data(sound).bytes(), flipped(sound), sound},
        {"raw", sound, sound, flipped(sound)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("sample", c.file);
        // The same file is copied both ways, so exactly one of the two outputs needs the top bit
        // flipped.
        const Copied mod = copy(path, true);
        EXPECT_EQ(mod.length, c.mod.size());
        EXPECT_EQ(mod.bytes, c.mod);
        const Copied mtm = copy(path, false);
        EXPECT_EQ(mtm.length, c.mtm.size());
        EXPECT_EQ(mtm.bytes, c.mtm);
    }
}

// The limit of 131070 is 65535 words of two bytes, the most a 16-bit length in words can state.
// Odd lengths lose their last byte, as a whole number of words is needed.
TEST(SampleFiles, LengthsAreEvenAndLimited) {
    TempDir dir;
    const auto long_sound = ramp(140000);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<uint8_t> expected_mtm;  // unsigned output
    };
    // A VOC sound block's declared length includes two bytes ahead of the sound: 1000 declares 998
    // bytes, and 1001 declares 999, which becomes 998. A declared 1 is less than those two bytes
    // and must give no sound rather than wrap round to a huge length.
    const Case cases[] = {
        {"voc length 1000", VocBuilder().sound_block_declaring(1000, 131, ramp(998)).bytes(), ramp(998)},
        {"voc length 1001", VocBuilder().sound_block_declaring(1001, 131, ramp(999)).bytes(), ramp(998)},
        {"voc length 1", VocBuilder().sound_block_declaring(1, 131, {}).bytes(), {}},
        {"raw of 7 bytes", ramp(7), flipped(ramp(6))},
        {"raw of 131071 bytes", ramp(131071), flipped(ramp(131070))},
        {"raw longer than the limit", long_sound, flipped(ramp(131070))},
        {"wave of 5 frames", WaveBuilder().format(1, 8000, 1, 8).data(ramp(5)).bytes(), ramp(4)},
        // 70000 stereo 16-bit frames: more than one read and one write buffer.
        {"wave of 70000 frames", WaveBuilder().format(2, 44100, 4, 16).data(stereo16(ramp(70000))).bytes(),
         flipped(ramp(70000))},
        {"wave beyond the limit", WaveBuilder().format(1, 8000, 1, 8).data(long_sound).bytes(), ramp(131070)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Copied mtm = copy(dir.write("sample", c.file), false);
        EXPECT_EQ(mtm.length, c.expected_mtm.size());
        EXPECT_EQ(mtm.bytes, c.expected_mtm);
    }
}

// Long sounds go through the copy in blocks: every kind and signedness, with
// frames of 3 bytes that straddle the block edges, and files cut short at such
// an edge or inside a frame beyond one.
TEST(SampleFiles, LongSoundsCopiedWhole) {
    TempDir dir;
    // As long as a copy may be, so nothing is lost to the limit and a byte dropped or doubled at a
    // block edge shows.
    const auto sound = ramp(131070, 0x35);
    std::vector<uint8_t> mono24;  // top byte last; the other two must not show
    for (uint8_t top : sound) mono24.insert(mono24.end(), {0x11, 0x22, top});
    std::vector<uint8_t> mono16;
    for (uint8_t top : sound) mono16.insert(mono16.end(), {0x44, top});
    // 65536 is the block edge that the cuts below aim at: one exactly on it, two just behind it.
    const std::vector<uint8_t> cut_at_edge(sound.begin(), sound.begin() + 65536);
    // 21845 whole frames of 3 bytes and the low bytes of one more: 65537 bytes.
    const std::vector<uint8_t> cut24(mono24.begin(), mono24.begin() + 65537);
    // 16385 whole stereo frames and the first two bytes, top byte included, of one more.
    const std::vector<uint8_t> stereo = stereo16(sound);
    // 16385 frames alone would be rounded down to 16384. The top byte of the left channel is there
    // for one more, which makes 16386, and an even count stays whole.
    const std::vector<uint8_t> cut_stereo(stereo.begin(), stereo.begin() + 65542);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<uint8_t> mtm;  // unsigned output; the signed one is its flip
    };
    // The cut files still declare the full sound: 131072 is 131070 and the two extra VOC bytes,
    // 393210 is 131070 * 3 and 524280 is 131070 * 4. In the 24-bit one the last frame lacks its
    // top byte, so 21845 frames remain and are rounded down to 21844.
    const Case cases[] = {
        {"voc", VocBuilder().sound_block(131, sound).bytes(), sound},
        {"raw", sound, flipped(sound)},
        {"wave 8-bit", WaveBuilder().format(1, 8000, 1, 8).data(sound).bytes(), sound},
        {"wave 16-bit", WaveBuilder().format(1, 8000, 2, 16).data(mono16).bytes(), flipped(sound)},
        {"wave 24-bit", WaveBuilder().format(1, 8000, 3, 24).data(mono24).bytes(), flipped(sound)},
        {"voc cut at a block edge",
         VocBuilder().sound_block_declaring(131072, 131, cut_at_edge).leave_open().bytes(),
         cut_at_edge},
        {"wave 24-bit cut inside a frame",
         WaveBuilder().format(1, 8000, 3, 24).chunk_declaring("data", 393210, cut24).bytes(),
         flipped(std::vector<uint8_t>(sound.begin(), sound.begin() + 21844))},
        {"wave 16-bit stereo cut after a frame's top byte",
         WaveBuilder().format(2, 8000, 4, 16).chunk_declaring("data", 524280, cut_stereo).bytes(),
         flipped(std::vector<uint8_t>(sound.begin(), sound.begin() + 16386))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("sample", c.file);
        const Copied mtm = copy(path, false);
        EXPECT_EQ(mtm.length, c.mtm.size());
        EXPECT_EQ(mtm.bytes, c.mtm);
        const Copied mod = copy(path, true);
        EXPECT_EQ(mod.length, c.mtm.size());
        EXPECT_EQ(mod.bytes, flipped(c.mtm));
    }
}

// What a broken file gives: what it really holds, cut to an even length, and
// exactly as many bytes appended as returned.
TEST(SampleFiles, BrokenFilesGiveWhatTheyHold) {
    TempDir dir;
    std::vector<uint8_t> huge_chunk = WaveBuilder().format(1, 8000, 1, 8).bytes();
    // The chunk declares 0xFFFFFFFF bytes and holds two. With its pad byte the step is 2^32, which
    // in 32-bit arithmetic would be 0 and bring the walk back to the same place.
    huge_chunk.insert(huge_chunk.end(), {'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2});
    std::vector<uint8_t> voc_far_block = VocBuilder().leave_open().bytes();
    // A block of type 7 whose three length bytes declare 16777215 bytes, with none of them
    // present.
    voc_far_block.insert(voc_far_block.end(), {7, 0xFF, 0xFF, 0xFF});
    std::vector<uint8_t> voc_past_end = VocBuilder().sound_block(131, ramp(4)).bytes();
    // The header's offset is little-endian at bytes 20 and 21. A complete sound block still
    // follows the header, and it must not be found, since the offset alone says where the blocks
    // start.
    voc_past_end[20] = 0xFF;  // first block at 65535
    voc_past_end[21] = 0xFF;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<uint8_t> expected_mod;
    };
    // The format cases guard the arithmetic on a frame: 0 channels would divide by zero, a block
    // align of 0 gives frames without bytes, and 4 channels in 2 bytes leave 2 / 4 = 0 bytes per
    // channel. The stereo file of 10 bytes has a top byte for three frames, rounded down to two.
    const Case cases[] = {
        {"voc without a sound block", VocBuilder().text_block("none").bytes(), {}},
        {"voc whose walk runs off the end", voc_far_block, {}},
        {"voc whose sound ends early", VocBuilder().sound_block_declaring(1000, 131, ramp(301)).leave_open().bytes(),
         flipped(ramp(300))},
        {"voc pointing past its end", voc_past_end, {}},
        {"wave without fmt", WaveBuilder().data(ramp(8)).bytes(), {}},
        {"wave without data", WaveBuilder().format(1, 8000, 1, 8).bytes(), {}},
        {"wave whose data end early",
         WaveBuilder().format(1, 8000, 1, 8).chunk_declaring("data", 100, ramp(51)).bytes(), flipped(ramp(50))},
        {"wave 16-bit stereo ending inside a frame",
         WaveBuilder().format(2, 8000, 4, 16).chunk_declaring("data", 400, {0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30}).bytes(),
         {0x10, 0x20}},
        {"wave with 0 channels", WaveBuilder().format(0, 8000, 1, 8).data(ramp(8)).bytes(), {}},
        {"wave with block align 0", WaveBuilder().format(1, 8000, 0, 8).data(ramp(8)).bytes(), {}},
        {"wave with more channels than frame bytes", WaveBuilder().format(4, 8000, 2, 8).data(ramp(8)).bytes(), {}},
        {"wave with a chunk larger than the file", huge_chunk, {}},
        {"empty file", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("sample", c.file);
        const Copied mod = copy(path, true);
        // The returned length is checked against the bytes written as well as against the table,
        // so that it describes the output even when the file lies about its size.
        EXPECT_EQ(mod.length, mod.bytes.size());
        EXPECT_EQ(mod.bytes, c.expected_mod);
    }
    const Copied missing = copy(dir.file("missing"), true);
    EXPECT_EQ(missing.length, 0u);
    EXPECT_TRUE(missing.bytes.empty());
}

TEST(SampleFiles, CopyAppendsAtTheCurrentPosition) {
    TempDir dir;
    const std::string path = dir.write("raw", ramp(6, 1));
    MemoryOutput out;
    // The cast makes the call use the base class's `write`, which accepts a vector.
    static_cast<ModuleOutput&>(out).write(std::vector<uint8_t>{9, 9, 9});
    EXPECT_EQ(copy_sample_data(out, path, true), 6u);
    EXPECT_EQ(copy_sample_data(out, path, false), 6u);
    // The three bytes already written stay, the signed copy of a raw file follows unchanged, and
    // the unsigned one comes after it with the top bit flipped: 1 becomes 0x81.
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{9, 9, 9, 1, 2, 3, 4, 5, 6, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86}));
}

// The walks through VOC blocks and RIFF chunks step over what they do not
// want by its whole declared length (24 bits for VOC blocks, 32 for chunks,
// with a pad byte after an odd chunk), and the kind of file is told by its
// first bytes alone.
TEST(SampleFiles, WalksStepOverWholeBlocksAndChunks) {
    TempDir dir;
    const auto sound = ramp(6, 0x7D);
    // Without the full WAVE mark the whole file, headers included, is taken as raw sound. Raw
    // counts as signed, hence the flip in the unsigned output.
    std::vector<uint8_t> riff_not_wave = WaveBuilder().data(sound).bytes();
    riff_not_wave[11] = 'X';  // "WAVX"
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<uint8_t> mtm;  // unsigned output
        uint32_t rate;
    };
    // In the first case the sound is found behind the text block, yet the rate stays 8287: the
    // copy walks on to a sound block, the rate does not. A WAVE rate of 0x123456 shows that more
    // than 16 bits are kept. The cut signature leaves 19 bytes, of which 18 are copied.
    const Case cases[] = {
        // A text block of 0x10203 bytes: a walk that read its length in 16 bits
        // would land inside it.
        {"voc behind a block longer than 64 KiB",
         VocBuilder().block(2, ramp(0x10203, 0x55)).sound_block(131, sound).bytes(), sound, 8287},
        {"wave with fmt and data behind odd chunks",
         WaveBuilder().chunk("LIST", ramp(3)).format(1, 0x123456, 1, 8).chunk("cue ", ramp(7)).data(sound).bytes(),
         sound, 0x123456},
        {"wave whose data lie behind a chunk of 70000 bytes",
         WaveBuilder().format(1, 11025, 1, 8).chunk("JUNK", ramp(70001)).data(sound).bytes(), sound, 11025},
        {"riff that is no wave, copied as raw", riff_not_wave, flipped(riff_not_wave), 8287},
        {"voc signature cut short, copied as raw", head(VocBuilder().sound_block(131, sound).bytes(), 19),
         flipped(head(VocBuilder().sound_block(131, sound).bytes(), 18)), 8287},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("sample", c.file);
        EXPECT_EQ(copy(path, false).bytes, c.mtm);
        EXPECT_EQ(probe_sample(path).rate, c.rate);
    }
}

// XM's copy: the values before delta coding, read back from the deltas.
struct DeltaCopied {
    DeltaSample copied;
    std::vector<int> values;
};

// Undoes the delta coding: each stored value is the difference from the one before, the first from
// 0. The sums wrap at the sample width, which the casts reproduce. From 123 to -128 the difference
// of -251 is stored as 5 in 8 bits, and 123 + 5 = 128 wraps to -128.
DeltaCopied copy_delta(const std::string& path, uint32_t max_frames) {
    MemoryOutput out;
    DeltaCopied result;
    result.copied = copy_delta_sample(out, path, max_frames);
    int value = 0;
    const std::size_t width = result.copied.sixteen_bit ? 2 : 1;
    // `frames` counts samples, not bytes, so 16-bit output must be twice as long.
    EXPECT_EQ(out.bytes.size(), result.copied.frames * width);
    for (std::size_t i = 0; i + width <= out.bytes.size(); i += width) {
        if (width == 2) {
            value = static_cast<int16_t>(value + static_cast<int16_t>(get_le16(out.bytes.data() + i)));
        } else {
            value = static_cast<int8_t>(value + static_cast<int8_t>(out.bytes[i]));
        }
        result.values.push_back(value);
    }
    return result;
}

TEST(SampleFiles, DeltaCopiesKeepSixteenBitsWhereTheFileHasThem) {
    TempDir dir;
    // Four bytes that read differently by signedness: signed they are 123, -128, 1 and -1;
    // unsigned, less 128, they are -5, 0, -127 and 127.
    const std::vector<uint8_t> bytes = {0x7B, 0x80, 0x01, 0xFF};
    // Beyond the 131070 bytes of the plain copy, which must not limit this one.
    std::vector<uint8_t> long_raw(200000, 0x05);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint32_t max_frames;
        bool sixteen_bit;
        std::vector<int> values;
    };
    // The limit counts frames: 2 of them in 16 bits are 4 bytes. Unlike the plain copy, three
    // frames stay three. The 24-bit frame 01 02 90 drops its lowest byte and becomes 0x9002,
    // negative as a signed 16-bit value.
    const Case cases[] = {
        {"raw, signed", bytes, 100, false, {0x7B, -128, 1, -1}},
        {"voc, unsigned", VocBuilder().sound_block(131, bytes).bytes(), 100, false, {-5, 0, -127, 127}},
        {"wave 8-bit", WaveBuilder().format(1, 8000, 1, 8).data(bytes).bytes(), 100, false, {-5, 0, -127, 127}},
        {"wave 16-bit stereo: the left channel", WaveBuilder().format(2, 44100, 4, 16).data(stereo16({0x80, 0x7F, 0x00})).bytes(),
         100, true, {-32768 + 0x11, 0x7F11, 0x0011}},
        {"wave 24-bit: the top 16 bits", WaveBuilder().format(1, 48000, 3, 24).data({1, 2, 0x90, 4, 5, 0x10}).bytes(), 100,
         true, {static_cast<int16_t>(0x9002), 0x1005}},
        {"wave 16-bit, an odd frame count kept", WaveBuilder().format(1, 8000, 2, 16).data({1, 0, 2, 0, 3, 0}).bytes(), 100,
         true, {1, 2, 3}},
        {"wave 16-bit, a last frame cut short left out",
         WaveBuilder().format(1, 8000, 2, 16).chunk_declaring("data", 6, {1, 0, 2, 0, 3}).bytes(), 100, true, {1, 2}},
        {"cut at the most frames", WaveBuilder().format(1, 8000, 2, 16).data({1, 0, 2, 0, 3, 0}).bytes(), 2, true, {1, 2}},
        {"longer than a MOD sample", long_raw, 1u << 24, false, std::vector<int>(200000, 5)},
        {"no sound", WaveBuilder().format(1, 8000, 2, 16).bytes(), 100, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DeltaCopied copied = copy_delta(dir.write("sample", c.file), c.max_frames);
        EXPECT_EQ(copied.copied.frames, c.values.size());
        // Without any frames the width says nothing about the output, so it is left unchecked.
        if (!c.values.empty()) {
            EXPECT_EQ(copied.copied.sixteen_bit, c.sixteen_bit);
        }
        EXPECT_EQ(copied.values, c.values);
    }
    MemoryOutput out;
    EXPECT_EQ(copy_delta_sample(out, dir.file("missing"), 100).frames, 0u);
}

}  // namespace
}  // namespace kervo
