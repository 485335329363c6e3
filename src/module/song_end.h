#pragma once
// The module's end (`loop`): the module stops after the row in which the song
// ends instead of playing out the rest of its last pattern, so that it lasts
// as long as the song within a row and a player that loops it (as a game
// does) goes on at its first order without the silence after the song. MOD
// and MTM end the pattern with a pattern break, since their patterns (and an
// MTM's tracks) have 64 rows each; XM stores a shorter last pattern.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pattern/cells.h"
#include "timeline/timeline.h"

namespace kervo {

// Where the song ends, in song rows (row r starts at the song's tick r times
// ticks_per_row).
struct SongEndRows {
    // The last row that starts before the song's last tick has passed: where
    // the module ends.
    uint32_t last_row = 0;
    // The song row in which the pattern generator hands out the timeline's
    // end row: last_row or up to two rows later (the end row lies nearest the
    // song's last tick, and is handed out a row after the row before it when
    // both have one time). Notes that end with the song have their cuts there.
    uint32_t end_row = 0;
};

// The rows of the analysed timeline's end, when the module's `patterns` hold
// it; nothing when the pattern limit or the rows the reader stored cut the
// song first.
std::optional<SongEndRows> song_end_rows(const Timeline& timeline, uint16_t patterns);

// Between the generator and a format's writer: without `loop` it passes every
// pattern straight on; with it, it holds the last two back, so that once the
// generator is done the module can be ended in the song's last row, which may
// lie in the pattern before the generator's last.
class SongEndSink final : public PatternSink {
public:
    SongEndSink(PatternSink& next, const Timeline& timeline, bool loop)
        : next_(next), timeline_(timeline), loop_(loop) {}
    void put_pattern(const Pattern& pattern) override;
    void put_start_pans(const std::array<int16_t, kMaxChannels>& steps) override { next_.put_start_pans(steps); }

    // The patterns the writer still has to store, in song order, ended at the
    // song's end: with `break_in_pattern` by a pattern break in the last row,
    // else as a last pattern of `last_rows` rows.
    struct Held {
        std::vector<Pattern> patterns;
        int last_rows = kRowsPerPattern;
    };
    Held finish(bool break_in_pattern);

private:
    void pass_on(const Pattern& pattern);

    PatternSink& next_;
    const Timeline& timeline_;
    bool loop_;
    // The last two patterns, the older at held_[first_]: a ring, so that
    // each pattern is copied once on its way through. Cells of channels past
    // a pattern's `channels` stay empty (every pattern of a module has the
    // same channels).
    std::array<Pattern, 2> held_{};
    std::size_t held_count_ = 0;
    std::size_t first_ = 0;
    uint16_t patterns_ = 0;
    // Ticks per row set by the patterns passed on so far: what a note cut
    // late in the song's last row is timed by. Every format starts at 6.
    uint16_t speed_ = 6;
};

// Ends `pattern` after row `row` with a pattern break to the next order's row
// 0 (past the last order, players go on at the first): in the first channel
// whose effect column is free in that row, one outside `wanted_channels` (a
// bit a channel) before one in it, or in the next row that has one, since
// every effect there was put for the song's sound.
void put_song_end_break(Pattern& pattern, int row, uint32_t wanted_channels = 0);

}  // namespace kervo
