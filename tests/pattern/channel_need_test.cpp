// The most notes at once, which the channel warning names as the maxchan that
// keeps them all: a note that ends as another starts does not overlap it, and
// notes are counted only over the rows the module holds.

#include "pattern/channel_need.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace kervo {
namespace {

TEST(ChannelNeed, MostNotesAtOnce) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> notes;  // first row, rows
        int most;
    };
    const Case cases[] = {
        {"none", {}, 0},
        {"one after another", {{0, 4}, {4, 4}, {8, 1}}, 1},
        {"overlapping by a row", {{0, 5}, {4, 4}}, 2},
        {"a long note under short ones", {{0, 100}, {1, 1}, {2, 1}, {2, 3}}, 3},
        // Lengths past the module's rows end with them; notes past them count for nothing.
        {"past the last row", {{9, 0xFFFFFFFF}, {9, 1}, {10, 1}, {12, 5}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChannelNeed need(10);
        for (const auto& [row, rows] : c.notes) need.add(row, rows);
        EXPECT_EQ(need.most(), c.most);
    }
}

}  // namespace
}  // namespace kervo
