/*
 * Checks the instrument registry and the lists that point into it. Records are handed out by
 * reference and held as raw pointers in program lists and drum keys, so the tests compare
 * addresses as well as values. A base note of -1 marks an untuned instrument; pruning and
 * reference dropping both decide by it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "config/configuration.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::TempDir;
using testing::WaveBuilder;

// Keeps the registry's own iteration order, so comparing the result checks order as well as
// content.
std::vector<std::string> names(const InstrumentRegistry& registry) {
    std::vector<std::string> out;
    for (const auto& [name, instrument] : registry.instruments()) out.push_back(name);
    return out;
}

TEST(Registry, OneRecordPerNameInByteOrder) {
    InstrumentRegistry registry;
    Instrument& first = registry.find_or_add_instrument("b", "");
    // "b" comes up again here, yet the expected list holds it once: a repeated name must yield the
    // existing record.
    for (const char* name : {"\xC3\xA9", "a", "B", "b", "#", "ab"}) registry.find_or_add_instrument(name, "");
    EXPECT_EQ(&registry.find_or_add_instrument("b", ""), &first);
    // Bytes compare unsigned, as strcmp does: 0xC3 comes after every ASCII letter.
    EXPECT_EQ(names(registry), (std::vector<std::string>{"#", "B", "a", "ab", "b", "\xC3\xA9"}));
}

TEST(Registry, PathAndRateAreFixedAtTheFirstMention) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("s"));
    // The file has to exist before the first mention, because that call reads the rate from it.
    dir.write("s/tone.wav", WaveBuilder().format(1, 22050, 1, 8).data({1, 2}).bytes());
    InstrumentRegistry registry;
    const std::string spath = dir.file("s") + "/";
    Instrument& tone = registry.find_or_add_instrument("tone.wav", spath);
    EXPECT_EQ(tone.path, spath + "tone.wav");
    EXPECT_EQ(tone.rate, 22050u);
    // A known name wins over the new folder, so the path is not rebuilt.
    Instrument& again = registry.find_or_add_instrument("tone.wav", "elsewhere/");
    EXPECT_EQ(&again, &tone);
    EXPECT_EQ(again.path, spath + "tone.wav");

    // An unreadable sample still gets a record, with 8287 as its rate and no tuning.
    Instrument& missing = registry.find_or_add_instrument("missing.wav", spath);
    EXPECT_EQ(missing.rate, 8287u);
    EXPECT_EQ(missing.base_note, -1);
    EXPECT_EQ(missing.drum_pitch, 60);
    EXPECT_EQ(missing.slot_number, -1);
}

TEST(Registry, PruningKeepsExactlyTheTunedNames) {
    InstrumentRegistry registry;
    for (const char* name : {"m", "d", "t", "a", "f", "e", "g", "r", "z"}) registry.find_or_add_instrument(name, "");
    // These names exist already, so the lookup returns their records and tunes them in place.
    for (const char* name : {"e", "g", "z"}) registry.find_or_add_instrument(name, "").base_note = 60;
    Instrument* kept = &registry.find_or_add_instrument("g", "");
    EXPECT_TRUE(registry.prune_registry());
    EXPECT_EQ(names(registry), (std::vector<std::string>{"e", "g", "z"}));
    EXPECT_EQ(&registry.find_or_add_instrument("g", ""), kept);  // survivors keep their address
    // The result tells whether any instrument is left, not whether something was removed: a second
    // pass removes nothing and still returns true.
    EXPECT_TRUE(registry.prune_registry());
    EXPECT_EQ(registry.size(), 3u);

    InstrumentRegistry untuned;
    untuned.find_or_add_instrument("a", "");
    EXPECT_FALSE(untuned.prune_registry());
    EXPECT_EQ(untuned.size(), 0u);
}

TEST(Registry, UntunedReferencesLeaveListsAndDrumKeys) {
    InstrumentRegistry registry;
    Instrument& tuned = registry.find_or_add_instrument("tuned", "");
    Instrument& other = registry.find_or_add_instrument("other", "");
    Instrument& bare = registry.find_or_add_instrument("bare", "");
    tuned.base_note = 60;
    other.base_note = 50;
    ProgramMap programs;
    DrumMap drums;
    // The untuned entry appears twice, at the front and between tuned ones, so removal must catch
    // each occurrence and keep the order of the rest.
    programs.entries[0] = std::make_shared<ProgramList>(ProgramList{&bare, &tuned, &bare, &other});
    programs.entries[1] = programs.entries[0];
    // A shared list with no tuned member: both entries that hold it must become null, not just the
    // first one visited.
    programs.entries[2] = std::make_shared<ProgramList>(ProgramList{&bare});
    programs.entries[3] = programs.entries[2];
    programs.entries[ProgramMap::kDefault] = std::make_shared<ProgramList>(ProgramList{&tuned});
    drums.keys[35] = &bare;
    drums.keys[36] = &tuned;

    drop_untuned_references(programs, drums);
    ASSERT_NE(programs.list(0), nullptr);
    EXPECT_EQ(*programs.list(0), (ProgramList{&tuned, &other}));
    EXPECT_EQ(programs.list(1), programs.list(0));  // still one shared list
    EXPECT_EQ(programs.list(2), nullptr);            // left empty: both entries play "def"
    EXPECT_EQ(programs.list(3), nullptr);
    EXPECT_EQ(*programs.list(ProgramMap::kDefault), (ProgramList{&tuned}));
    EXPECT_EQ(drums.keys[35], nullptr);
    EXPECT_EQ(drums.keys[36], &tuned);
}

}  // namespace
}  // namespace kervo
