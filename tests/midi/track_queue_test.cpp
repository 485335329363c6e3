// The order in which the merge takes the tracks: by the tick of their next
// event, tracks due at one tick by their number, ended tracks never.

#include "midi/track_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace kervo {
namespace {

// Steps the queue as the merge does, next to an ordered set of (tick, track),
// with delta times drawn from `deltas` and each track ending one step in
// `end_one_in`, until every track has ended.
void walk_beside_a_set(std::size_t track_count, const std::vector<uint64_t>& deltas, uint64_t start,
                       uint32_t end_one_in, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint64_t> ticks(track_count);
    std::set<std::pair<uint64_t, std::size_t>> due;
    for (std::size_t k = 0; k < track_count; ++k) {
        ticks[k] = start + deltas[random() % deltas.size()] % 5;
        if (k == 1) ticks[k] = TrackQueue::kNever;  // a track without events
        if (ticks[k] != TrackQueue::kNever) due.emplace(ticks[k], k);
    }
    TrackQueue queue(ticks);
    uint64_t now = start;
    for (std::size_t step = 0; !due.empty(); ++step) {
        const auto [tick, track] = *due.begin();
        due.erase(due.begin());
        ASSERT_FALSE(queue.done()) << "step " << step;
        ASSERT_EQ(queue.first(), track) << "step " << step;
        ASSERT_EQ(queue.first_tick(), tick) << "step " << step;
        if (tick != now) {
            now = tick;
            queue.rebase(now);
        }
        if (random() % end_one_in == 0) {
            queue.end_first();
        } else {
            const uint64_t next = now + deltas[random() % deltas.size()];
            queue.move_first(next);
            due.emplace(next, track);
        }
    }
    EXPECT_TRUE(queue.done());
}

TEST(TrackQueue, TakesTracksByTickThenNumber) {
    // Small delta times make many tracks due at one tick; one track, a power of
    // two and counts between them shape the tree differently.
    const std::vector<uint64_t> small = {1, 1, 2, 3, 5, 8};
    for (const std::size_t count : {1u, 2u, 3u, 7u, 16u, 37u, 64u}) {
        SCOPED_TRACE(count);
        walk_beside_a_set(count, small, 0, 300, static_cast<uint32_t>(count));
    }
    // As many tracks as a file can have.
    walk_beside_a_set(65535, small, 0, 4, 9);
}

// Delta times of up to 2^32 - 1 carry the ticks far beyond the 48 bits a key
// holds above the track number: the keys are moved down on the way, again and
// again, and the order stays the same.
TEST(TrackQueue, OrderHoldsForTicksBeyondFortyEightBits) {
    const std::vector<uint64_t> huge = {0xFFFFFFFF, 0xFFFFFFFE, 0xF0000000, 1};
    walk_beside_a_set(3, huge, 0, 300000, 1);
    walk_beside_a_set(16, huge, (uint64_t{1} << 47) - 3, 300, 2);
}

TEST(TrackQueue, NoTracksOrNoneWithEvents) {
    EXPECT_TRUE(TrackQueue({}).done());
    EXPECT_TRUE(TrackQueue({TrackQueue::kNever, TrackQueue::kNever}).done());
}

}  // namespace
}  // namespace kervo
