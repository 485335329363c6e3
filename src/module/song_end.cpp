#include "module/song_end.h"

#include <algorithm>
#include <utility>

namespace kervo {
namespace {

// Dxx with xx = 0: on to row 0 of the next order. MOD and MTM read the
// parameter as two decimal digits, so 0 means row 0 in every player.
constexpr uint16_t kPatternBreakToRow0 = 0xD00;
// Bxx: on to order xx.
constexpr uint16_t kPositionJump = 0xB00;
// ECx: the note stops on tick x of the row (x below the row's speed).
constexpr uint16_t kNoteCutOnTick = 0xEC0;
// The volume column's volume 0: an XM note's end.
constexpr uint8_t kVolumeColumnSilence = 0x10;

bool ends_a_note(const ChannelCell& cell) {
    if (cell.sample_number != 0 || cell.pitch != 0) return false;
    return cell.effect == kNoteCut || cell.volume == kVolumeColumnSilence;
}

bool starts_a_note(const PatternRow& row, int channels) {
    return std::any_of(row.begin(), row.begin() + channels, [](const ChannelCell& cell) { return cell.pitch != 0; });
}

uint32_t ceil_rows(uint64_t ticks, uint64_t ticks_per_row) { return static_cast<uint32_t>((ticks + ticks_per_row - 1) / ticks_per_row); }

}  // namespace

std::optional<LoopRows> loop_rows(const Timeline& timeline, uint16_t pattern_limit, uint16_t order_limit) {
    if (timeline.first == nullptr) return std::nullopt;
    const uint64_t ticks_per_row = std::max<uint16_t>(timeline.ticks_per_row, 1);
    const uint64_t capacity = uint64_t{pattern_limit} * kRowsPerPattern;
    // The generator hands out one timeline row a song row, each at its time
    // (after the analysis, its row number) or, behind a row of the same
    // time, one row later.
    uint32_t handed_out = timeline.first->time;
    for (const TimelineRow* row = timeline.first->next; row != nullptr; row = row->next)
        handed_out = std::max(row->time, handed_out + 1);
    LoopRows loop{0, handed_out, handed_out, 0};
    // Row r starts at the song's tick r * ticks_per_row. A timeline made by
    // hand has no end tick: its song ends with its end row.
    if (timeline.end_tick != 0) {
        const uint32_t last = ceil_rows(timeline.end_tick, ticks_per_row) - 1;
        if (last < handed_out && last + 2 >= handed_out) loop.end_row = last;
    }
    // Past the rows the reader stored it kept a tail: the song's end lies
    // past what the module holds.
    bool holds_end = timeline.tail == nullptr && handed_out < capacity;
    if (timeline.loop_end_tick && *timeline.loop_end_tick > 0) {
        const uint32_t end = ceil_rows(*timeline.loop_end_tick, ticks_per_row) - 1;
        if (end < loop.end_row && end < capacity) {
            loop.end_row = loop.generator_end_row = end;
            holds_end = true;
        }
    }
    if (!holds_end) return std::nullopt;
    if (timeline.loop_start_tick) {
        const auto start = static_cast<uint32_t>((*timeline.loop_start_tick + timeline.half_row) / ticks_per_row);
        const uint32_t before = ceil_rows(start, kRowsPerPattern);
        const uint32_t orders = before + ceil_rows(uint64_t{loop.end_row} - start + 1, kRowsPerPattern);
        if (start > 0 && start <= loop.end_row && orders <= order_limit) {
            loop.start_row = start;
            loop.start_order = static_cast<uint16_t>(before);
        }
    }
    return loop;
}

LoopSink::LoopSink(PatternSink& pans, Store store, const std::optional<LoopRows>& loop, bool breaks)
    : pans_(pans), store_(std::move(store)), loop_(loop), breaks_(breaks) {}

void LoopSink::put_pattern(const Pattern& pattern) {
    if (!loop_) return store_(pattern, kRowsPerPattern);
    building_.channels = pattern.channels;
    for (const PatternRow& row : pattern.rows) take_row(row);
}

void LoopSink::take_row(const PatternRow& row) {
    const uint32_t r = song_row_++;
    if (r > loop_->end_row) {
        if (r <= loop_->generator_end_row) after_end_.push_back(row);
        return;
    }
    if (r == loop_->start_row && building_rows_ > 0) close_pattern();
    // The cells in use only: every pattern of the song passes through here,
    // and a module of 8 channels uses a quarter of a row's.
    const auto used = static_cast<std::size_t>(std::clamp(building_.channels, 0, kMaxChannels));
    std::copy_n(row.begin(), used, building_.rows[static_cast<std::size_t>(building_rows_++)].begin());
    for (std::size_t c = 0; c < used; ++c) {
        const ChannelCell& cell = row[c];
        if (cell.pitch != 0) {
            sounding_ |= uint32_t{1} << c;
        } else if (ends_a_note(cell)) {
            sounding_ &= ~(uint32_t{1} << c);
        }
        const uint16_t parameter = cell.effect & 0xFF;
        // From 0x20 on an Fxx parameter is a BPM.
        if ((cell.effect & 0xF00) == kSetSpeedOrBpm && parameter >= 1 && parameter < 0x20) speed_ = parameter;
    }
    if (building_rows_ == kRowsPerPattern) close_pattern();
}

void LoopSink::close_pattern() {
    pass_on_held();
    // Rows past a pattern's end are never played: empty, they leave equal
    // patterns equal for `reuse`.
    const auto used = static_cast<std::size_t>(std::clamp(building_.channels, 0, kMaxChannels));
    for (auto r = static_cast<std::size_t>(building_rows_); r < building_.rows.size(); ++r)
        std::fill_n(building_.rows[r].begin(), used, ChannelCell{});
    held_ = building_;
    held_rows_ = building_rows_;
    building_rows_ = 0;
}

void LoopSink::pass_on_held() {
    if (!held_) return;
    // The pattern before the loop's start ends there; a break that finds no
    // free column there goes to the first of the empty rows after it.
    if (breaks_ && held_rows_ < kRowsPerPattern)
        put_flow_effect(*held_, held_rows_ - 1, kPatternBreakToRow0, 0, true);
    store_(*held_, breaks_ ? kRowsPerPattern : held_rows_);
    held_.reset();
}

void LoopSink::finish() {
    if (!loop_) return;
    // A note that the song starts in its last half row keeps its row, and so
    // do the rows before it.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < after_end_.size(); ++k)
        if (starts_a_note(after_end_[k], building_.channels)) kept = k + 1;
    song_row_ = loop_->end_row + 1;
    loop_->end_row += static_cast<uint32_t>(kept);
    for (std::size_t k = 0; k < kept; ++k) take_row(after_end_[k]);
    if (building_rows_ > 0) close_pattern();
    if (!held_) return;
    Pattern& last = *held_;
    const int last_row = held_rows_ - 1;
    // The module's end: back to the loop's start (in XM the header's restart
    // position names it), or on to the first order past the last.
    if (breaks_ && loop_->start_row > 0) {
        put_flow_effect(last, last_row, static_cast<uint16_t>(kPositionJump | loop_->start_order), sounding_,
                        held_rows_ < kRowsPerPattern);
    } else if (breaks_ && held_rows_ < kRowsPerPattern) {
        put_flow_effect(last, last_row, kPatternBreakToRow0, sounding_, true);
    }
    // Notes that sound on past the end stop on the last row's last tick,
    // where their channel's effect column is free.
    const auto tick = static_cast<uint16_t>(std::min<uint16_t>(speed_, 16) - 1);
    PatternRow& cells = last.rows[static_cast<std::size_t>(last_row)];
    for (int c = 0; c < last.channels; ++c) {
        ChannelCell& cell = cells[static_cast<std::size_t>(c)];
        if ((sounding_ >> c & 1u) != 0 && cell.effect == 0) cell.effect = kNoteCutOnTick | tick;
    }
    store_(last, breaks_ ? kRowsPerPattern : held_rows_);
    held_.reset();
}

bool put_flow_effect(Pattern& pattern, int row, uint16_t effect, uint32_t wanted_channels, bool later_rows) {
    for (int r = row; r < (later_rows ? kRowsPerPattern : row + 1); ++r) {
        PatternRow& cells = pattern.rows[static_cast<std::size_t>(r)];
        for (const bool wanted : {false, true}) {
            for (int c = 0; c < pattern.channels; ++c) {
                ChannelCell& cell = cells[static_cast<std::size_t>(c)];
                if (cell.effect != 0 || ((wanted_channels >> c & 1u) != 0) != wanted) continue;
                cell.effect = effect;
                return true;
            }
        }
    }
    return false;
}

}  // namespace kervo
