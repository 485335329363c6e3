#pragma once
// The order in which the merge decodes the tracks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kervo {

// The tracks ordered by the tick of their next event, and among tracks due at
// one tick by their number: a tournament tree whose inner nodes hold the loser
// of their match and whose root holds the winner, the track to decode next.
// Giving the winner a new tick replays only the matches on its way up, so a
// step costs the logarithm of the track count, however many tracks wait.
//
// A track's key is its tick above `base_` shifted left by 16 with the track's
// number below (a file has at most 65535 tracks): keys differ for every
// track, so that a match is one comparison, decided without a branch. Which
// track wins is as good as random when most events have a tick of their own:
// with the branch that the compiler makes of a plain min and max, converting
// humanised.mid took a fifth longer and large.mid a tenth (twice the
// mispredicted branches, 7.0 million against 3.7 million, for 3 % fewer
// instructions).
//
// The ticks still to come lie less than 2^32 ahead of the current one, so the
// 48 bits above the track number hold them while the current tick stays
// within 2^47 of base_; rebase() moves base_ up when it does not, which takes
// 2^15 events of the longest delta time.
class TrackQueue {
public:
    static constexpr uint64_t kNever = UINT64_MAX;  // the key of an ended track

    // The tick of the first event of every track (at most 65535 of them), or
    // kNever for none.
    explicit TrackQueue(const std::vector<uint64_t>& first_ticks)
        : leaves_(first_ticks.size()), node_(std::max<std::size_t>(leaves_, 1)) {
        const std::size_t count = first_ticks.size();
        if (count == 0) {
            node_[0] = kNever;
            return;
        }
        // Leaf k of the tree is node count + k; node i's children are 2i and
        // 2i + 1. The winners of the matches are needed only while building.
        std::vector<uint64_t> winner(2 * count);
        for (std::size_t k = 0; k < count; ++k) winner[count + k] = key(first_ticks[k], k);
        for (std::size_t i = count - 1; i >= 1; --i) {
            winner[i] = std::min(winner[2 * i], winner[2 * i + 1]);
            node_[i] = std::max(winner[2 * i], winner[2 * i + 1]);
        }
        node_[0] = winner[1];
    }

    bool done() const { return node_[0] == kNever; }
    std::size_t first() const { return static_cast<std::size_t>(node_[0] & 0xFFFF); }
    uint64_t first_tick() const { return base_ + (node_[0] >> 16); }

    // The first track's next event is at `tick`.
    void move_first(uint64_t tick) {
        const std::size_t track = first();
        replay(track, ((tick - base_) << 16) | track);
    }
    // The first track has ended.
    void end_first() { replay(first(), kNever); }

    // Keeps the keys in range, called at every new current tick `now`.
    void rebase(uint64_t now) {
        if (now - base_ < kRebaseAt) return;
        const uint64_t shift = (now - base_) << 16;
        for (uint64_t& node : node_) {
            if (node != kNever) node -= shift;
        }
        base_ = now;
    }

private:
    static constexpr uint64_t kRebaseAt = uint64_t{1} << 47;

    uint64_t key(uint64_t tick, std::size_t track) const {
        return tick == kNever ? kNever : ((tick - base_) << 16) | track;
    }

    // Gives `track`, the winner, the key `winner` and plays its matches again.
    void replay(std::size_t track, uint64_t winner) {
        for (std::size_t child = leaves_ + track; child > 1; child /= 2) {
            const uint64_t other = node_[child / 2];
            const uint64_t lower = std::min(winner, other);
            // The higher key stays as the loser: found by bits, which the
            // compiler keeps free of branches, where std::max is not.
            node_[child / 2] = winner ^ other ^ lower;
            winner = lower;
        }
        node_[0] = winner;
    }

    std::size_t leaves_;
    uint64_t base_ = 0;
    std::vector<uint64_t> node_;  // [0]: the winner's key; [1, count): the loser of each match
};

}  // namespace kervo
