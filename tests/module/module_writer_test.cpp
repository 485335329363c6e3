#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/byte_io.h"
#include "module/module_writer.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::CapturedConsole;
using testing::TempDir;

// An analysed timeline and slot table built by hand: what the "Analyzing.."
// phase would leave for a song of `rows` rows with one note in row 0.
struct ModuleFixture {
    TempDir dir;
    std::deque<Instrument> instruments;
    SlotTable slots;
    Timeline timeline;
    RunSettings settings;
    CapturedConsole captured;

    ModuleFixture() {
        timeline.division = 96;
        timeline.ticks_per_row = 24;
        timeline.default_tempo = 480;
        for (int s = 0; s < kSlotCount; ++s) {
            std::snprintf(slots.slots[static_cast<std::size_t>(s)].name.data(), 22, "%02d: --", s);
        }
    }

    // A used slot whose raw sample file holds `size` bytes (signed data).
    Instrument& add_slot(const std::string& name, std::size_t size, int16_t finetune = 0) {
        Instrument& instrument = instruments.emplace_back();
        instrument.name = name;
        instrument.path = size > 0 ? dir.write(name, std::vector<uint8_t>(size, 0x10)) : dir.file(name);
        instrument.base_note = 60;
        instrument.finetune = finetune;
        instrument.slot_number = static_cast<int16_t>(slots.used_slots);
        SampleSlot& slot = slots.slots[slots.used_slots];
        std::snprintf(slot.name.data(), 22, "%02d: %s", slots.used_slots, name.c_str());
        slot.default_volume = 64;
        slot.instrument = &instrument;
        ++slots.used_slots;
        return instrument;
    }

    // Row 0 with one note of the first slot, then the end row at `last_row`.
    void song(uint32_t last_row) {
        TimelineRow* row = timeline.new_row();
        timeline.first = row;
        if (slots.used_slots > 0) {
            NoteEvent* note = timeline.add_event(row);
            note->note = 60;
            note->program = 0;
            note->velocity = 64;
            note->duration = 4;
        }
        TimelineRow* end = timeline.new_row();
        end->time = last_row;
        row->next = end;
    }

    // Notes of the first slot (row, module pitch), in row order, then the end
    // row at `last_row`; notes of one row share it.
    void song_of(const std::vector<std::pair<uint32_t, int16_t>>& notes, uint32_t last_row) {
        TimelineRow* last = nullptr;
        for (const auto& [time, pitch] : notes) {
            if (last == nullptr || last->time != time) {
                TimelineRow* row = timeline.new_row();
                row->time = time;
                (last == nullptr ? timeline.first : last->next) = row;
                last = row;
            }
            NoteEvent* note = timeline.add_event(last);
            note->note = pitch;
            note->program = 0;
            note->velocity = 64;
            note->duration = 4;
        }
        TimelineRow* end = timeline.new_row();
        end->time = last_row;
        (last == nullptr ? timeline.first : last->next) = end;
    }

    std::vector<uint8_t> write() {
        MemoryOutput out;
        write_module(timeline, slots, settings, out, captured.console);
        return out.bytes;
    }
};

std::string text_at(const std::vector<uint8_t>& bytes, std::size_t offset, std::size_t size) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

TEST(ModuleWriter, ModLayout) {
    ModuleFixture f;
    f.add_slot("piano.raw", 1001);
    Instrument& looped = f.add_slot("strings.raw", 200, -1);
    looped.loop_start = 10;
    looped.loop_length = 40;
    f.song(0);
    const auto bytes = f.write();

    ASSERT_EQ(bytes.size(), 1084u + 4 * 256 + 1000 + 200);
    EXPECT_EQ(text_at(bytes, 0, 20), std::string("Converted by KERVO!\0", 20));
    // Used slot headers: name, length in words (patched), finetune nibble, volume, loop.
    EXPECT_EQ(text_at(bytes, 20, 22), std::string("00: piano.raw\0\0\0\0\0\0\0\0\0", 22));
    EXPECT_EQ(get_be16(&bytes[42]), 500);
    EXPECT_EQ(bytes[44], 0);
    EXPECT_EQ(bytes[45], 64);
    EXPECT_EQ(get_be16(&bytes[72]), 100);
    EXPECT_EQ(bytes[74], 15);  // finetune -1 as a two's-complement nibble
    EXPECT_EQ(get_be16(&bytes[76]), 10);
    EXPECT_EQ(get_be16(&bytes[78]), 40);
    // Free slots: their names and eight zero bytes.
    EXPECT_EQ(text_at(bytes, 80, 22), std::string("02: --\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22));
    EXPECT_EQ(text_at(bytes, 102, 8), std::string(8, '\0'));
    EXPECT_EQ(text_at(bytes, 20 + 30 * 30, 6), "30: --");
    // Song length, restart byte, order list, signature.
    EXPECT_EQ(bytes[950], 1);
    EXPECT_EQ(bytes[951], 127);
    EXPECT_EQ(text_at(bytes, 952, 128), std::string(128, '\0'));
    EXPECT_EQ(text_at(bytes, 1080, 4), "M!K!");
    // Sample data follow the patterns in slot order, signed as the raw files hold them.
    EXPECT_EQ(bytes[1084 + 1024], 0x10);
    EXPECT_EQ(bytes.back(), 0x10);
    EXPECT_EQ(f.captured.out.str(), "Writing 2 samples: ..\n");
}

TEST(ModuleWriter, MtmLayout) {
    ModuleFixture f;
    f.settings.modfmt = 2;
    f.settings.maxchan = 3;
    f.add_slot("a.raw", 11);
    Instrument& b = f.add_slot("b.raw", 64, -1);
    b.loop_start = 4;
    b.loop_length = 8;
    f.song(65);  // the end row is handed out at the end of song row 64: two patterns
    const auto bytes = f.write();

    const std::size_t u = 2, n = 2, c = 3;
    const std::size_t orders = 66 + 37 * u, tracks = orders + 128, table = tracks + n * c * 192;
    ASSERT_EQ(bytes.size(), table + n * 64 + 10 + 64);
    EXPECT_EQ(text_at(bytes, 0, 4), std::string("MTM\x10", 4));
    EXPECT_EQ(text_at(bytes, 4, 20), std::string("Converted by KERVO!\0", 20));
    EXPECT_EQ(get_le16(&bytes[24]), n * c);
    EXPECT_EQ(bytes[26], n - 1);
    EXPECT_EQ(bytes[27], n - 1);
    EXPECT_EQ(get_le16(&bytes[28]), 0);
    EXPECT_EQ(bytes[30], u);
    EXPECT_EQ(bytes[31], 0);
    EXPECT_EQ(bytes[32], 64);
    EXPECT_EQ(bytes[33], c);
    for (int channel = 0; channel < 32; ++channel) EXPECT_EQ(bytes[34 + channel], channel % 2 == 0 ? 0 : 15);
    // Sample headers: lengths in bytes (patched, odd sizes lose their last byte), loops in bytes.
    EXPECT_EQ(text_at(bytes, 66, 5), "00: a");
    EXPECT_EQ(get_le32(&bytes[66 + 22]), 10u);
    EXPECT_EQ(get_le32(&bytes[103 + 22]), 64u);
    EXPECT_EQ(get_le32(&bytes[103 + 26]), 8u);
    EXPECT_EQ(get_le32(&bytes[103 + 30]), 24u);
    EXPECT_EQ(bytes[103 + 34], 255);  // finetune -1 as a signed byte
    EXPECT_EQ(bytes[103 + 35], 64);
    EXPECT_EQ(bytes[103 + 36], 0);
    EXPECT_EQ(bytes[orders], 0);
    EXPECT_EQ(bytes[orders + 1], 1);
    EXPECT_EQ(text_at(bytes, orders + 2, 126), std::string(126, '\0'));
    // Sequencing table: 1..c then zeros up to 32 entries, pattern by pattern.
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t k = 0; k < 32; ++k) {
            SCOPED_TRACE(p * 32 + k);
            EXPECT_EQ(get_le16(&bytes[table + (p * 32 + k) * 2]), k < c ? p * c + k + 1 : 0);
        }
    }
    // Raw (signed) data become unsigned in an MTM.
    EXPECT_EQ(bytes[table + n * 64], 0x90);
}

// The signature at offset 1080 tells players the channel count.
TEST(ModuleWriter, ModSignatureNamesTheChannelCount) {
    const std::pair<int16_t, const char*> cases[] = {
        {1, "TDZ1"}, {2, "TDZ2"}, {3, "TDZ3"}, {4, "M!K!"}, {5, "5CHN"}, {8, "8CHN"},
        {9, "9CHN"}, {10, "10CH"}, {16, "16CH"}, {32, "32CH"},
    };
    for (const auto& [channels, signature] : cases) {
        SCOPED_TRACE(channels);
        ModuleFixture f;
        f.settings.maxchan = channels;
        f.song(0);
        const auto bytes = f.write();
        ASSERT_EQ(bytes.size(), 1084u + static_cast<std::size_t>(channels) * 256);
        EXPECT_EQ(text_at(bytes, 1080, 4), signature);
    }
}

TEST(ModuleWriter, NoUsedSlot) {
    for (int16_t format : {1, 2}) {
        SCOPED_TRACE(format);
        ModuleFixture f;
        f.settings.modfmt = format;
        f.song(0);
        const auto bytes = f.write();
        EXPECT_EQ(f.captured.out.str(), "Writing 0 samples: \n");
        if (format == 1) {
            ASSERT_EQ(bytes.size(), 1084u + 1024);
            for (int s = 0; s < kSlotCount; ++s) {
                char name[8];
                std::snprintf(name, sizeof name, "%02d: --", s);
                EXPECT_EQ(text_at(bytes, 20 + 30 * static_cast<std::size_t>(s), 7), std::string(name, 7));
            }
        } else {
            ASSERT_EQ(bytes.size(), 66u + 128 + 4 * 192 + 64);
            EXPECT_EQ(bytes[30], 0);
            EXPECT_EQ(bytes[66], 0);  // the order list follows the pan positions directly
        }
    }
}

TEST(ModuleWriter, AllSlotsUsedPutTheMtmOrderListAt1213) {
    ModuleFixture f;
    f.settings.modfmt = 2;
    for (int s = 0; s < kSlotCount; ++s) f.add_slot("s" + std::to_string(s), 2);
    f.song(0);
    const auto bytes = f.write();
    EXPECT_EQ(bytes[30], 31);
    ASSERT_GT(bytes.size(), 1341u);
    EXPECT_EQ(text_at(bytes, 1213 - 37, 6), "30: s3");
    EXPECT_EQ(bytes[1213], 0);
    EXPECT_EQ(bytes.size(), 1341u + 4 * 192 + 64 + 31 * 2);
}

TEST(ModuleWriter, PatternLimitFillsTheWholeOrderList) {
    ModuleFixture f;
    f.song(200 * 64);
    const auto bytes = f.write();
    EXPECT_EQ(bytes[950], 128);
    for (int p = 0; p < 128; ++p) EXPECT_EQ(bytes[952 + static_cast<std::size_t>(p)], p);
    EXPECT_EQ(bytes.size(), 1084u + 128 * 1024);
    EXPECT_EQ(f.captured.err.str(), "kervo: Warning -- Pattern limit 128 reached. Aborting!\n");
}

// What a module plays, read back as players read it: for each order position
// the bytes of the pattern it names (MTM: its tracks one after the other,
// track 0 as an empty track), and how much the file stores.
struct Played {
    std::vector<std::vector<uint8_t>> orders;
    std::size_t patterns = 0;  // stored patterns
    std::size_t tracks = 0;    // MTM only
};

Played played(const std::vector<uint8_t>& bytes, int16_t modfmt, std::size_t channels, std::size_t used_slots) {
    Played p;
    const auto slice = [&](std::size_t at, std::size_t size) {
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    };
    if (modfmt == 1) {
        const std::size_t size = 64 * channels * 4;
        for (std::size_t o = 0; o < bytes[950]; ++o) {
            p.patterns = std::max<std::size_t>(p.patterns, bytes[952 + o] + 1u);
            p.orders.push_back(slice(1084 + bytes[952 + o] * size, size));
        }
    } else if (modfmt == 2) {
        p.tracks = get_le16(&bytes[24]);
        p.patterns = bytes[26] + 1u;
        const std::size_t order_list = 66 + 37 * used_slots, tracks = order_list + 128;
        const std::size_t table = tracks + p.tracks * 192;
        for (std::size_t o = 0; o <= bytes[27]; ++o) {
            std::vector<uint8_t> cells;
            for (std::size_t c = 0; c < channels; ++c) {
                const std::size_t track = get_le16(&bytes[table + (bytes[order_list + o] * 32 + c) * 2]);
                const auto stored = track == 0 ? std::vector<uint8_t>(192, 0) : slice(tracks + (track - 1) * 192, 192);
                cells.insert(cells.end(), stored.begin(), stored.end());
            }
            p.orders.push_back(cells);
        }
    } else {
        p.patterns = get_le16(&bytes[70]);
        std::vector<std::vector<uint8_t>> stored;
        std::size_t at = 336;
        for (std::size_t n = 0; n < p.patterns; ++n) {
            const std::size_t size = 9 + get_le16(&bytes[at + 7]);
            stored.push_back(slice(at, size));
            at += size;
        }
        for (std::size_t o = 0; o < get_le16(&bytes[64]); ++o) p.orders.push_back(stored.at(bytes[80 + o]));
    }
    return p;
}

// With `reuse` a pattern equal to an earlier one is stored once and named
// again in the order list; an MTM also stores each distinct track once and
// none for an empty channel. The song: its first pattern (which alone sets
// the tempo), then A B A C, where C holds A's notes on its first channel and
// another note on its second.
TEST(ModuleWriter, ReuseStoresEachPatternOnceAndPlaysTheSameCells) {
    struct Case {
        int16_t modfmt;
        std::size_t patterns;  // stored with reuse
        std::size_t tracks;
    };
    const Case cases[] = {{1, 4, 0}, {2, 4, 4}, {3, 4, 0}};
    const std::vector<std::pair<uint32_t, int16_t>> notes = {{64, 60}, {133, 62}, {192, 60}, {256, 60}, {256, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modfmt);
        std::vector<uint8_t> modules[2];
        for (const int16_t reuse : {0, 1}) {
            ModuleFixture f;
            f.settings.modfmt = c.modfmt;
            f.settings.maxchan = 2;
            f.settings.reuse = reuse;
            f.slots.traits = module_traits(f.settings);
            f.add_slot("a.raw", 16);
            f.song_of(notes, 5 * 64 - 1);
            modules[reuse] = f.write();
            EXPECT_EQ(f.captured.err.str(), "");
        }
        const Played plain = played(modules[0], c.modfmt, 2, 1);
        const Played shared = played(modules[1], c.modfmt, 2, 1);
        ASSERT_EQ(plain.orders.size(), 5u);
        EXPECT_EQ(plain.patterns, 5u);
        EXPECT_TRUE(shared.orders == plain.orders);
        EXPECT_EQ(shared.patterns, c.patterns);
        EXPECT_EQ(shared.tracks, c.tracks);
        // The copies are gone from the file, nothing else: the fourth order's
        // pattern; in an MTM 6 of 10 tracks (the empty ones among them) and
        // one pattern's 32 track numbers.
        const std::size_t saved = c.modfmt == 2 ? 6 * 192 + 64 : plain.orders[3].size();
        EXPECT_EQ(modules[0].size() - modules[1].size(), saved);
    }
}

// The order list bounds a song with shared patterns as it bounds one
// without: no format stores fewer patterns than it has order positions, so
// the limit and its warning stay those of the order list even when the song
// repeats one pattern throughout.
TEST(ModuleWriter, ReuseKeepsThePatternLimitOfTheOrderList) {
    struct Case {
        int16_t modfmt;
        std::size_t orders;
        const char* warning;
    };
    const Case cases[] = {{1, 128, "kervo: Warning -- Pattern limit 128 reached. Aborting!\n"},
                          {2, 128, "kervo: Warning -- Pattern limit 128 reached. Aborting!\n"},
                          {3, 256, "kervo: Warning -- Pattern limit 256 reached. Aborting!\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modfmt);
        ModuleFixture f;
        f.settings.modfmt = c.modfmt;
        f.settings.reuse = 1;
        f.slots.traits = module_traits(f.settings);
        f.add_slot("a.raw", 16);
        f.song(300 * 64);
        const Played shared = played(f.write(), c.modfmt, 4, 1);
        EXPECT_EQ(shared.orders.size(), c.orders);
        // The note's pattern, then one empty pattern played again and again.
        EXPECT_EQ(shared.patterns, 2u);
        EXPECT_EQ(f.captured.err.str(), c.warning);
    }
}

TEST(ModuleWriter, MissingSampleFileGivesAnEmptySample) {
    ModuleFixture f;
    f.add_slot("missing.raw", 0);
    f.add_slot("present.raw", 6);
    f.song(0);
    const auto bytes = f.write();
    EXPECT_EQ(get_be16(&bytes[42]), 0);
    EXPECT_EQ(get_be16(&bytes[72]), 3);
    EXPECT_EQ(bytes.size(), 1084u + 1024 + 6);
    EXPECT_EQ(f.captured.out.str(), "Writing 2 samples: ..\n");
}

TEST(ModuleWriter, QuietPrintsNothing) {
    ModuleFixture f;
    f.settings.quiet = 1;
    f.add_slot("piano.raw", 10);
    f.song(0);
    f.write();
    EXPECT_EQ(f.captured.out.str(), "");
}

TEST(FileOutput, ReplacesTheOutputOnlyOnCommit) {
    TempDir dir;
    CapturedConsole captured;
    const std::string path = dir.write("song.mod", std::string("previous"));
    {
        FileOutput out(path, captured.console);
        out.write(std::vector<uint8_t>{'n', 'e', 'w'});
        // Abandoned without commit: the old file stays, no temporary file is left.
    }
    EXPECT_EQ(testing::read_file(path), std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    {
        FileOutput out(path, captured.console);
        out.write(std::vector<uint8_t>{'n', 'e', 'w'});
        out.seek(0);
        out.write(std::vector<uint8_t>{'N'});
        out.commit();
    }
    EXPECT_EQ(testing::read_file(path), std::vector<uint8_t>({'N', 'e', 'w'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Permission bits and symbolic links are POSIX matters; Windows has neither in
// this form.
#ifndef _WIN32
// The new module takes the old one's name and mode; the old file itself is
// left alone, so a second name for it still gives the old bytes.
TEST(FileOutput, ReplacementKeepsTheModeAndLeavesTheOldFile) {
    namespace fs = std::filesystem;
    TempDir dir;
    CapturedConsole captured;
    const std::string path = dir.write("song.mod", std::string("previous"));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_hard_link(path, dir.file("kept.mod"));
    {
        FileOutput out(path, captured.console);
        out.write(std::vector<uint8_t>{'n', 'e', 'w'});
        out.commit();
    }
    EXPECT_EQ(testing::read_file(path), std::vector<uint8_t>({'n', 'e', 'w'}));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(testing::read_file(dir.file("kept.mod")),
              std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

// A module of several reservation steps, with a rewrite of its start as the
// formats make it: its bytes are those written, and no disk block reserved
// ahead stays behind its end.
TEST(FileOutput, ReservedBlocksGoBackAtCommit) {
    TempDir dir;
    CapturedConsole captured;
    const std::string path = dir.write("song.mod", std::string("previous"));
    std::vector<uint8_t> expected;
    {
        FileOutput out(path, captured.console);
        for (int piece = 0; piece < 40; ++piece) {
            const std::vector<uint8_t> bytes(64 * 1024 + 7, static_cast<uint8_t>(piece));
            out.write(bytes);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        out.seek(0);
        out.write(std::vector<uint8_t>{'M'});
        expected[0] = 'M';
        out.commit();
    }
    EXPECT_EQ(testing::read_file(path), expected);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, expected.size() + 64 * 1024);
}

// An output name that is a symbolic link keeps pointing at the module: the
// file it names gets the new bytes, as opening it for writing would give them.
TEST(FileOutput, WritesThroughASymbolicLink) {
    struct Case {
        const char* name;
        bool target_exists;
    };
    for (const Case c : {Case{"existing target", true}, Case{"dangling link", false}}) {
        SCOPED_TRACE(c.name);
        TempDir links, targets;
        CapturedConsole captured;
        const std::string target = targets.file("shared.mod");
        if (c.target_exists) targets.write("shared.mod", std::string("previous"));
        const std::string link = links.file("song.mod");
        std::filesystem::create_symlink(target, link);
        {
            FileOutput out(link, captured.console);
            out.write(std::vector<uint8_t>{'n', 'e', 'w'});
            out.commit();
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(testing::read_file(target), std::vector<uint8_t>({'n', 'e', 'w'}));
        // Nothing but the link and its target: no temporary file left on either side.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(links.path()), {}), 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(targets.path()), {}), 1);
    }

    // Links that name each other name no file.
    TempDir dir;
    CapturedConsole captured;
    std::filesystem::create_symlink(dir.file("b.mod"), dir.file("a.mod"));
    std::filesystem::create_symlink(dir.file("a.mod"), dir.file("b.mod"));
    try {
        FileOutput out(dir.file("a.mod"), captured.console);
        FAIL() << "opened a loop of links";
    } catch (const Fatal& fatal) {
        EXPECT_EQ(fatal.line, "kervo: Too many levels of symbolic links");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

#endif

// A module the user has made read-only is not replaced behind their back. Root
// may write any file, so as root the attempt is made by an unprivileged child.
// On Windows the file gets the read-only attribute, which binds everyone.
TEST(FileOutput, ReadOnlyOutputIsRefusedAndKept) {
    TempDir dir;
    const std::string path = dir.write("song.mod", std::string("previous"));
    namespace fs = std::filesystem;
    fs::permissions(dir.path(), fs::perms::all);  // anyone may create files beside it
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // 0: refused with the system error line; 1: opened; 2: refused otherwise.
    const auto attempt = [&path] {
        CapturedConsole captured;
        try {
            FileOutput out(path, captured.console);
            out.write(std::vector<uint8_t>{'n', 'e', 'w'});
            out.commit();
            return 1;
        } catch (const Fatal& fatal) {
            return fatal.line == "kervo: Permission denied" ? 0 : 2;
        }
    };
    int outcome = 0;
#ifdef _WIN32
    outcome = attempt();
#else
    if (geteuid() != 0) {
        outcome = attempt();
    } else {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t kNobody = 65534;
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
            _exit(attempt());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        outcome = WEXITSTATUS(status);
    }
#endif
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(testing::read_file(path), std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(FileOutput, FullDeviceIsAnError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CapturedConsole captured;
    FileOutput out("/dev/full", captured.console);
    try {
        out.write(std::vector<uint8_t>(200000, 1));
        out.commit();
        FAIL() << "writing to a full device succeeded";
    } catch (const Fatal& fatal) {
        EXPECT_EQ(fatal.line, "kervo: No space left on device");
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST(FileOutput, UnwritableDirectoryIsAnError) {
    CapturedConsole captured;
    try {
        FileOutput out("/nonexistent-dir/song.mod", captured.console);
        FAIL() << "opened a file in a missing directory";
    } catch (const Fatal& fatal) {
        EXPECT_EQ(fatal.line, "kervo: No such file or directory");
    }
}

}  // namespace
}  // namespace kervo
