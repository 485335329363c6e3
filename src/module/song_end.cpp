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

// A key-off ends a note too: what sounds after it is the release of the
// note's envelope, which rings on after the note-off as it does in the song,
// and is not cut at the loop's end.
bool ends_a_note(const ChannelCell& cell) {
    if (cell.sample_number != 0 || cell.pitch != 0) return false;
    return cell.key_off || cell.effect == kNoteCut || cell.volume == kVolumeColumnSilence;
}

bool starts_a_note(const PatternRow& row, int channels) {
    return std::any_of(row.begin(), row.begin() + channels, [](const ChannelCell& cell) { return cell.pitch != 0; });
}

// In 64 bits: a song's ticks (and a loop mark's) may lie past 2^32 rows, and
// a row number cut to 32 bits would put the module's end or loop near its start.
uint64_t ceil_rows(uint64_t ticks, uint64_t ticks_per_row) { return (ticks + ticks_per_row - 1) / ticks_per_row; }

// The song row in which the generator hands out the timeline's last row: one
// timeline row a song row, each at its time (after the analysis, its row
// number) or, behind a row of the same time, one row later.
uint32_t handed_out_row(const Timeline& timeline) {
    if (timeline.first == nullptr) return 0;
    uint32_t handed_out = timeline.first->time;
    for (const TimelineRow* row = timeline.first->next; row != nullptr; row = row->next)
        handed_out = std::max(row->time, handed_out + 1);
    return handed_out;
}

}  // namespace

uint32_t last_generated_row(const Timeline& timeline, uint16_t pattern_limit) {
    const uint64_t patterns = std::min<uint64_t>(handed_out_row(timeline) / kRowsPerPattern + 1, pattern_limit);
    return static_cast<uint32_t>(std::max<uint64_t>(patterns, 1) * kRowsPerPattern - 1);
}

std::optional<LoopRows> loop_rows(const Timeline& timeline, uint16_t pattern_limit, uint16_t order_limit) {
    if (timeline.first == nullptr) return std::nullopt;
    const uint64_t ticks_per_row = std::max<uint16_t>(timeline.ticks_per_row, 1);
    const uint64_t capacity = uint64_t{pattern_limit} * kRowsPerPattern;
    const uint32_t handed_out = handed_out_row(timeline);
    LoopRows loop{0, handed_out, handed_out, 0};
    // Row r starts at the song's tick r * ticks_per_row. A timeline made by
    // hand has no end tick: its song ends with its end row.
    if (timeline.end_tick != 0) {
        const uint64_t last = ceil_rows(timeline.end_tick, ticks_per_row) - 1;
        if (last < handed_out && last + 2 >= handed_out) loop.end_row = static_cast<uint32_t>(last);
    }
    // Past the rows the reader stored it kept a tail: the song's end lies
    // past what the module holds.
    bool holds_end = timeline.tail == nullptr && handed_out < capacity;
    if (timeline.loop_end_tick && *timeline.loop_end_tick > 0) {
        const uint64_t end = ceil_rows(*timeline.loop_end_tick, ticks_per_row) - 1;
        if (end < loop.end_row && end < capacity) {
            loop.end_row = loop.generator_end_row = static_cast<uint32_t>(end);
            holds_end = true;
        }
    }
    if (!holds_end) return std::nullopt;
    if (timeline.loop_start_tick) {
        const uint64_t start = (*timeline.loop_start_tick + timeline.half_row) / ticks_per_row;
        if (start > 0 && start <= loop.end_row) {
            const uint64_t before = ceil_rows(start, kRowsPerPattern);
            const uint64_t orders = before + ceil_rows(uint64_t{loop.end_row} - start + 1, kRowsPerPattern);
            if (orders <= order_limit) {
                loop.start_row = static_cast<uint32_t>(start);
                loop.start_order = static_cast<uint16_t>(before);
            }
        }
    }
    return loop;
}

PatternLayout::PatternLayout(const Timeline& timeline, uint32_t loop_start_row, uint32_t last_row,
                             uint16_t order_limit)
    : loop_start_row_(loop_start_row) {
    const uint64_t ticks_per_row = std::max<uint16_t>(timeline.ticks_per_row, 1);
    const uint64_t quarter = timeline.division > 0 ? static_cast<uint64_t>(timeline.division) : 0;
    // A bar's rows, or 64 where it is no whole number of them or too long.
    const auto pattern_rows = [&](uint8_t numerator, uint8_t denominator_power) {
        if (denominator_power > 6 || numerator == 0) return kRowsPerPattern;
        const uint64_t whole = uint64_t{numerator} * 4 * quarter;
        const uint64_t unit = uint64_t{1} << denominator_power;
        if (whole % unit != 0 || (whole / unit) % ticks_per_row != 0) return kRowsPerPattern;
        const uint64_t bar = whole / unit / ticks_per_row;
        if (bar == 0 || bar > kRowsPerPattern) return kRowsPerPattern;
        // Phrases run to 2, 4 or 8 bars: a power of two of them.
        uint64_t bars = 1;
        while (bar * bars * 2 <= kRowsPerPattern) bars *= 2;
        return static_cast<int>(bar * bars);
    };
    // Until the song says otherwise, 4/4.
    segments_.push_back({0, pattern_rows(4, 2)});
    for (const TimeSignature& change : timeline.time_signatures) {
        const uint64_t row = (change.tick + timeline.half_row) / ticks_per_row;
        if (row > last_row) break;
        const Segment segment{static_cast<uint32_t>(row), pattern_rows(change.numerator, change.denominator_power)};
        if (segment.first_row == segments_.back().first_row) {
            segments_.back() = segment;
        } else {
            segments_.push_back(segment);
        }
    }
    if (std::all_of(segments_.begin(), segments_.end(), [](const Segment& s) { return s.rows == kRowsPerPattern; })) {
        segments_.clear();
        return;
    }
    // The order list bounds the patterns.
    uint32_t patterns = 0, rows = 0;
    for (uint32_t r = 0; r <= last_row; ++r, ++rows) {
        if (rows == kRowsPerPattern || (rows > 0 && (r == loop_start_row_ || begins_pattern(r)))) rows = 0;
        if (rows == 0) ++patterns;
    }
    if (patterns > order_limit) segments_.clear();
}

bool PatternLayout::begins_pattern(uint32_t row) const {
    if (segments_.empty()) return row % kRowsPerPattern == 0;
    const auto after = std::upper_bound(segments_.begin(), segments_.end(), row,
                                        [](uint32_t r, const Segment& s) { return r < s.first_row; });
    const Segment& segment = *(after - 1);
    const uint32_t origin =
        loop_start_row_ > segment.first_row && loop_start_row_ <= row ? loop_start_row_ : segment.first_row;
    return (row - origin) % static_cast<uint32_t>(segment.rows) == 0;
}

LoopSink::LoopSink(PatternSink& pans, Store store, const std::optional<LoopRows>& loop, bool breaks,
                   PatternLayout layout)
    : pans_(pans), store_(std::move(store)), loop_(loop), breaks_(breaks), layout_(std::move(layout)),
      lays_out_(loop.has_value() || !layout_.plain()) {}

void LoopSink::put_pattern(const Pattern& pattern) {
    if (!lays_out_) return store_(pattern, kRowsPerPattern);
    for (Pattern& buffer : buffers_) buffer.channels = pattern.channels;
    for (const PatternRow& row : pattern.rows) take_row(row);
}

void LoopSink::take_row(const PatternRow& row) {
    const uint32_t r = song_row_++;
    if (loop_ && r > loop_->end_row) {
        if (r <= loop_->generator_end_row) after_end_.push_back(row);
        return;
    }
    if (building_rows_ > 0 && ((loop_ && r == loop_->start_row) || (!layout_.plain() && layout_.begins_pattern(r))))
        close_pattern();
    if (loop_ && r == loop_->start_row) start_order_ = laid_out_;
    // The cells in use only: every pattern of the song passes through here,
    // and a module of 8 channels uses a quarter of a row's.
    const auto used = static_cast<std::size_t>(std::clamp(building().channels, 0, kMaxChannels));
    std::copy_n(row.begin(), used, building().rows[static_cast<std::size_t>(building_rows_++)].begin());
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
        if ((cell.effect & 0xF00) == kSetSpeedOrBpm && parameter >= 0x20) bpm_ = parameter;
    }
    if (loop_ && r == loop_->start_row) {
        loop_started_ = true;
        start_speed_ = speed_;
        start_bpm_ = bpm_;
    }
    if (building_rows_ == kRowsPerPattern) close_pattern();
}

void LoopSink::close_pattern() {
    pass_on_held();
    // Rows past a pattern's end are never played: empty, they leave equal
    // patterns equal for `reuse`.
    Pattern& built = building();
    const auto used = static_cast<std::size_t>(std::clamp(built.channels, 0, kMaxChannels));
    for (auto r = static_cast<std::size_t>(building_rows_); r < built.rows.size(); ++r)
        std::fill_n(built.rows[r].begin(), used, ChannelCell{});
    building_index_ ^= 1;
    has_held_ = true;
    held_index_ = laid_out_;
    held_rows_ = building_rows_;
    building_rows_ = 0;
    ++laid_out_;
}

void LoopSink::pass_on_held() {
    if (!has_held_) return;
    // The pattern before the loop's start ends there; a break that finds no
    // free column there goes to the first of the empty rows after it.
    if (breaks_ && held_rows_ < kRowsPerPattern)
        put_flow_effect(held(), held_rows_ - 1, kPatternBreakToRow0, 0, true);
    emit(held(), held_rows_);
    has_held_ = false;
}

void LoopSink::emit(const Pattern& pattern, int played_rows) {
    const int stored_rows = breaks_ ? kRowsPerPattern : played_rows;
    if (!loop_started_ || held_index_ < start_order_) return store_(pattern, stored_rows);
    Waiting& waiting = from_loop_start_.emplace_back();
    waiting.channels = std::clamp(pattern.channels, 1, kMaxChannels);
    waiting.stored_rows = stored_rows;
    waiting.played_rows = played_rows;
    waiting.cells.reserve(static_cast<std::size_t>(stored_rows) * static_cast<std::size_t>(waiting.channels));
    for (int r = 0; r < stored_rows; ++r) {
        const PatternRow& row = pattern.rows[static_cast<std::size_t>(r)];
        waiting.cells.insert(waiting.cells.end(), row.begin(), row.begin() + waiting.channels);
    }
}

void LoopSink::restore_start_tempo() {
    if (from_loop_start_.empty()) return;
    Waiting& first = from_loop_start_.front();
    // What the jump back would leave wrong: the speed or BPM in force at the
    // end where it differs from the loop start's.
    bool speed_wrong = speed_ != start_speed_;
    bool bpm_wrong = bpm_ != start_bpm_;
    // They go in the loop's first row, or where its effect columns are all
    // taken (cuts, the notes' own effects) in the next row of its pattern
    // with a free one: the second time through then plays the rows before it
    // at the end's tempo, a row or so, rather than losing a volume or a delay
    // that the first time through would lose as well. A row that sets the
    // speed or BPM itself settles it. Up to that row the first time through
    // plays the speed and BPM of the loop's first row, so the effect sets
    // the tempo in force there and the first time through sounds as before.
    for (int r = 0; r < first.played_rows && (speed_wrong || bpm_wrong); ++r) {
        for (int c = 0; c < first.channels; ++c) {
            const uint16_t effect = first.at(r, c).effect;
            if ((effect & 0xF00) != kSetSpeedOrBpm) continue;
            if ((effect & 0xFF) >= 0x20) {
                bpm_wrong = false;
            } else if ((effect & 0xFF) >= 1) {
                speed_wrong = false;
            }
        }
        for (int c = 0; c < first.channels && (speed_wrong || bpm_wrong); ++c) {
            uint16_t& effect = first.at(r, c).effect;
            if (effect != 0) continue;
            if (speed_wrong) {
                effect = static_cast<uint16_t>(kSetSpeedOrBpm | start_speed_);
                speed_wrong = false;
            } else {
                effect = static_cast<uint16_t>(kSetSpeedOrBpm | start_bpm_);
                bpm_wrong = false;
            }
        }
    }
}

void LoopSink::flush_loop() {
    restore_start_tempo();
    // The held buffer is free once the last pattern is out: the waiting
    // patterns go out through it, their rows past stored_rows empty.
    Pattern& out = held();
    for (Waiting& waiting : from_loop_start_) {
        out.channels = waiting.channels;
        const auto used = static_cast<std::size_t>(waiting.channels);
        for (std::size_t r = 0; r < out.rows.size(); ++r) {
            ChannelCell* row = out.rows[r].data();
            if (r < static_cast<std::size_t>(waiting.stored_rows)) {
                std::copy_n(waiting.cells.begin() + static_cast<std::ptrdiff_t>(r * used), used, row);
            } else {
                std::fill_n(row, used, ChannelCell{});
            }
        }
        store_(out, waiting.stored_rows);
    }
    from_loop_start_.clear();
}

void LoopSink::finish() {
    if (!lays_out_) return;
    if (!loop_) {
        // Patterns on bars alone: the song's patterns, the last one as far
        // as the generator's rows go.
        if (building_rows_ > 0) close_pattern();
        pass_on_held();
        return;
    }
    // A note that the song starts in its last half row keeps its row, and so
    // do the rows before it.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < after_end_.size(); ++k)
        if (starts_a_note(after_end_[k], building().channels)) kept = k + 1;
    song_row_ = loop_->end_row + 1;
    loop_->end_row += static_cast<uint32_t>(kept);
    for (std::size_t k = 0; k < kept; ++k) take_row(after_end_[k]);
    if (building_rows_ > 0) close_pattern();
    if (!has_held_) return flush_loop();
    Pattern& last = held();
    const int last_row = held_rows_ - 1;
    // The module's end: back to the loop's start (in XM the header's restart
    // position names it), or on to the first order past the last.
    if (breaks_ && loop_->start_row > 0) {
        put_flow_effect(last, last_row, static_cast<uint16_t>(kPositionJump | start_order_), sounding_,
                        held_rows_ < kRowsPerPattern, true);
    } else if (breaks_ && held_rows_ < kRowsPerPattern) {
        put_flow_effect(last, last_row, kPatternBreakToRow0, sounding_, true, true);
    }
    // Notes that sound on past the end stop on the last row's last tick,
    // where their channel's effect column is free.
    const auto tick = static_cast<uint16_t>(std::min<uint16_t>(speed_, 16) - 1);
    PatternRow& cells = last.rows[static_cast<std::size_t>(last_row)];
    for (int c = 0; c < last.channels; ++c) {
        ChannelCell& cell = cells[static_cast<std::size_t>(c)];
        if ((sounding_ >> c & 1u) != 0 && cell.effect == 0) cell.effect = kNoteCutOnTick | tick;
    }
    emit(last, held_rows_);
    has_held_ = false;
    flush_loop();
}

bool put_flow_effect(Pattern& pattern, int row, uint16_t effect, uint32_t wanted_channels, bool later_rows,
                     bool ends_module) {
    // A volume step of a sounding note: a slide, or a set volume above 0 in a
    // cell without a sample (0 there is a note cut, which stays).
    const auto volume_step = [](const ChannelCell& cell) {
        const uint16_t kind = cell.effect & 0xF00;
        return kind == 0xA00 || (kind == kSetVolume && (cell.effect & 0xFF) != 0 && cell.sample_number == 0);
    };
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
        if (ends_module && r == row) {
            for (int c = 0; c < pattern.channels; ++c) {
                ChannelCell& cell = cells[static_cast<std::size_t>(c)];
                if (!volume_step(cell)) continue;
                cell.effect = effect;
                return true;
            }
        }
    }
    return false;
}

}  // namespace kervo
