#include "samples/riff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_io.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::TempDir;

void put_chunk(std::vector<uint8_t>& out, const std::string& id, uint32_t declared, std::size_t held) {
    out.insert(out.end(), id.begin(), id.end());
    put_le32(out, declared);
    out.insert(out.end(), held, 0xAB);
}

struct Seen {
    std::string id;
    uint64_t body;
    uint32_t size;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> walk(SampleFile& file, uint64_t from, uint64_t end, bool read_bodies = false) {
    std::vector<Seen> seen;
    RiffChunks chunks(file, from, end);
    while (const auto chunk = chunks.next()) {
        seen.push_back({std::string(chunk->id.data(), 4), chunk->body, chunk->size});
        if (read_bodies) {
            uint8_t byte = 0;
            file.seek(chunk->body);
            file.read(&byte, 1);
        }
    }
    return seen;
}

TEST(RiffChunks, StepOverPaddedBodiesAndEndWhereNoHeaderFits) {
    TempDir dir;
    std::vector<uint8_t> bytes{'H', 'E', 'A', 'D'};   // 4 bytes before the first chunk
    put_chunk(bytes, "odd1", 3, 4);                     // 3 bytes and the pad byte, at 4
    put_chunk(bytes, "even", 2, 2);                     // at 16
    put_chunk(bytes, "big ", 0xFFFFFFFF, 5);            // at 26: declares far more than the file holds
    const std::string path = dir.write("f", bytes);
    SampleFile file(path);
    ASSERT_TRUE(file.is_open());
    const std::vector<Seen> all{{"odd1", 12, 3}, {"even", 24, 2}, {"big ", 34, 0xFFFFFFFF}};
    EXPECT_EQ(walk(file, 4, file.size()), all);
    // Reading bodies between the steps does not move the walk.
    EXPECT_EQ(walk(file, 4, file.size(), true), all);
    // An end inside a header stops before that chunk; an end inside a body does not.
    EXPECT_EQ(walk(file, 4, 33), (std::vector<Seen>{{"odd1", 12, 3}, {"even", 24, 2}}));
    EXPECT_EQ(walk(file, 4, 34), all);
    EXPECT_EQ(walk(file, 4, 13), (std::vector<Seen>{{"odd1", 12, 3}}));
    // A start at or past the end gives nothing; so does a file shorter than `end`.
    EXPECT_TRUE(walk(file, 40, 30).empty());
    EXPECT_TRUE(walk(file, 26, 26).empty());
    SampleFile cut(dir.write("cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20)));
    EXPECT_EQ(walk(cut, 4, 1000), (std::vector<Seen>{{"odd1", 12, 3}}));
}

}  // namespace
}  // namespace kervo
