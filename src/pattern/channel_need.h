#pragma once
// Notes that find no channel: how many channels the song would need for every
// note to sound in full, and the warning that counts the notes left out.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/console.h"
#include "base/settings.h"
#include "timeline/module_traits.h"

namespace kervo {

// The most notes that sound at once, over the song rows a module holds: each
// note from the song row in which it is placed for as many rows as it wants
// to sound, whether or not it finds a channel. With that many channels every
// note has a free one when it starts (none ends early for another), so the
// figure is exact for the advice that names it.
class ChannelNeed {
public:
    explicit ChannelNeed(uint32_t song_rows) : changes_(song_rows + 1u, 0) {}
    void add(uint32_t row, uint32_t rows) {
        if (row >= changes_.size() - 1) return;
        ++changes_[row];
        --changes_[static_cast<std::size_t>(std::min<uint64_t>(uint64_t{row} + rows, changes_.size() - 1))];
    }
    int most() const;

private:
    std::vector<int32_t> changes_;  // +1 where a note starts, -1 where it would end
};

// The warning for `dropped` notes left out for want of a free channel (or
// overwritten by another in their row): nothing when none is. `channels` is
// the number the module has, `most` ChannelNeed::most().
void warn_of_notes_without_channel(uint64_t dropped, int channels, int most, const ModuleTraits& traits,
                                   const RunSettings& settings, const Console& console);

}  // namespace kervo
