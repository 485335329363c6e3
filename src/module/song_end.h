#pragma once
// The module's end and loop (`loop`). The module stops after the row in
// which the song ends, or its loop ends, instead of playing out the rest of
// its last pattern, so that it lasts as long as the song within a row; then
// players go on at the loop's start, or at the first order, as game music
// does. The loop's start begins an order of its own: the pattern before it
// ends early. MOD and MTM end a pattern early with a pattern break (their
// patterns, and an MTM's tracks, have 64 rows) and go back with a position
// jump; XM stores shorter patterns and names the loop's start in its header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "pattern/cells.h"
#include "timeline/timeline.h"

namespace kervo {

// The module's loop in song rows (row r starts at the song's tick r times
// ticks_per_row).
struct LoopRows {
    uint32_t start_row = 0;  // where the module goes on after its end: 0 without a loop start
    uint32_t end_row = 0;    // the module's last row
    // Without a loop end, the song row in which the pattern generator hands
    // out the timeline's end row: end_row or up to two rows later (the end
    // row lies nearest the song's last tick, and is handed out a row after
    // the row before it when both have one time). A note that the song
    // starts in its last half row lies there and keeps its row.
    uint32_t generator_end_row = 0;
    // The order position that start_row begins with 64-row patterns.
    uint16_t start_order = 0;
};

// The loop of the analysed timeline, when the module can hold it: its end
// within the `pattern_limit` patterns the generator may fill and within the
// order list (`order_limit` positions, one more taken by the loop's start).
// Without a loop end it ends with the song, and without a start (or with one
// that does not fit) it goes back to the first order; nothing when the song's
// end lies past what the module holds and no loop end comes before.
std::optional<LoopRows> loop_rows(const Timeline& timeline, uint16_t pattern_limit, uint16_t order_limit);

// The last song row the pattern generator fills: its patterns reach the row
// in which it hands out the timeline's last row, within `pattern_limit`.
uint32_t last_generated_row(const Timeline& timeline, uint16_t pattern_limit);

// Where the module's patterns begin. Plain: every 64 rows. With bars (XM with
// `reuse`): each pattern holds the most bars of the time signature in force
// that 64 rows take, a power of two of them as phrases are (48 rows of 3/4 or
// 6/4 in sixteenths, 40 of 5/4), anew from
// each signature change and from the loop's start, so that a song's phrases
// begin patterns and their repeats are equal patterns. A bar that is no whole
// number of rows, or longer than 64, keeps 64-row patterns.
class PatternLayout {
public:
    PatternLayout() = default;
    // Plain where the bars would take more than `order_limit` patterns for
    // the song's rows (up to `last_row`).
    PatternLayout(const Timeline& timeline, uint32_t loop_start_row, uint32_t last_row, uint16_t order_limit);

    bool plain() const { return segments_.empty(); }
    // Whether a pattern begins at song row `row`.
    bool begins_pattern(uint32_t row) const;

private:
    struct Segment {
        uint32_t first_row = 0;
        int rows = 64;  // of each pattern from first_row on
    };
    std::vector<Segment> segments_;
    uint32_t loop_start_row_ = 0;
};

// Between the generator and a format's writer. Without `loop` it passes
// every pattern straight on. With it, it lays the song's rows out again into
// the module's patterns: up to the loop's end, with a new pattern at the
// loop's start, and holds the patterns from the loop's start on back until
// the generator is done, since the loop's first row may need the tempo that
// only the end shows.
class LoopSink final : public PatternSink {
public:
    // How the writer stores a pattern: its first `rows` rows, or with
    // `breaks` all 64, ended where needed by a pattern break in the sink.
    using Store = std::function<void(const Pattern& pattern, int rows)>;

    LoopSink(PatternSink& pans, Store store, const std::optional<LoopRows>& loop, bool breaks,
             PatternLayout layout = {});
    void put_pattern(const Pattern& pattern) override;
    void put_start_pans(const std::array<int16_t, kMaxChannels>& steps) override { pans_.put_start_pans(steps); }

    // After the generator: stores the held pattern, ended at the loop's end.
    void finish();
    // The order position that the loop's start begins, as laid out (on bars
    // it may differ from the count of 64-row patterns before it).
    uint16_t start_order() const { return start_order_; }

private:
    void take_row(const PatternRow& row);
    void close_pattern();
    void pass_on_held();
    void emit(const Pattern& pattern, int played_rows);
    void restore_start_tempo();
    void flush_loop();

    PatternSink& pans_;
    Store store_;
    std::optional<LoopRows> loop_;
    bool breaks_;
    PatternLayout layout_;
    // Whether the rows are laid out again: with a loop, or patterns on bars.
    bool lays_out_;
    uint32_t song_row_ = 0;  // of the next row the generator hands over
    // The pattern being laid out and the last one laid out, not yet stored:
    // two buffers that trade places, since copying a Pattern costs more
    // than filling one.
    std::array<Pattern, 2> buffers_{};
    std::size_t building_index_ = 0;
    Pattern& building() { return buffers_[building_index_]; }
    Pattern& held() { return buffers_[building_index_ ^ 1]; }
    int building_rows_ = 0;
    bool has_held_ = false;
    int held_rows_ = 0;
    // The rows after end_row up to generator_end_row, kept until the end.
    std::vector<PatternRow> after_end_;
    // Which channels play a note after the rows taken so far (bit c: channel
    // c), and the ticks per row in force: a note still sounding at the loop's
    // end stops on that row's last tick. Every format starts at speed 6 and
    // BPM 125 (XM's header says so too).
    uint32_t sounding_ = 0;
    uint16_t speed_ = 6;
    uint16_t bpm_ = 125;
    // Players keep the speed and BPM in force at the module's end when they
    // go back to the loop's start, so the loop's first row must set any of
    // them that differ from what was in force there the first time through
    // (after that row's own effects). Until the end shows which, the
    // patterns from the loop's start on wait here, in order, with the rows
    // a player plays of each. Only the cells in use: a module of 8 channels
    // uses a quarter of a Pattern's.
    struct Waiting {
        std::vector<ChannelCell> cells;  // stored_rows rows of `channels` cells
        int channels = 1;
        int stored_rows = 0;
        int played_rows = 0;
        ChannelCell& at(int row, int channel) {
            return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(channels) +
                         static_cast<std::size_t>(channel)];
        }
    };
    std::deque<Waiting> from_loop_start_;
    bool loop_started_ = false;
    uint16_t start_speed_ = 6;
    uint16_t start_bpm_ = 125;
    int held_index_ = 0;  // the laid-out number of the held pattern
    uint16_t laid_out_ = 0;  // patterns closed so far
    uint16_t start_order_ = 0;
};

// Puts `effect` (a pattern break or a position jump) in row `row` of
// `pattern`: in the first channel whose effect column is free, one outside
// `wanted_channels` (a bit a channel) before one in it; with `later_rows`
// in the next row that has one when that row has none. With `ends_module`
// (the module's last row, where a late break or a lost jump would play a row
// too many or leave the loop) a volume step that only shapes a sounding note
// (a slide, or a set volume in a cell that starts no note) gives its column
// up before any later row is tried. False when none did.
bool put_flow_effect(Pattern& pattern, int row, uint16_t effect, uint32_t wanted_channels, bool later_rows,
                     bool ends_module = false);

}  // namespace kervo
