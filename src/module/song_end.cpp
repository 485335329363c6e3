#include "module/song_end.h"

#include <algorithm>

namespace kervo {
namespace {

// Dxx with xx = 0: on to row 0. MOD and MTM read the parameter as two decimal
// digits, so 0 means row 0 in every player.
constexpr uint16_t kPatternBreakToRow0 = 0xD00;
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

// The speed that the Fxx effects of the first `rows` rows of `pattern` leave
// in force, read as players read them: row by row, channel by channel.
uint16_t speed_after(const Pattern& pattern, int rows, uint16_t speed) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < pattern.channels; ++c) {
            const uint16_t effect = pattern.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)].effect;
            const uint16_t parameter = effect & 0xFF;
            // From 0x20 on the parameter is a BPM.
            if ((effect & 0xF00) == kSetSpeedOrBpm && parameter >= 1 && parameter < 0x20) speed = parameter;
        }
    }
    return speed;
}

// Copies the cells in use only: a module of 8 channels holds a quarter of a
// Pattern's, and every pattern of the song passes through here.
void copy_pattern(const Pattern& from, Pattern& to) {
    to.channels = from.channels;
    const auto used = static_cast<std::size_t>(std::clamp(from.channels, 0, kMaxChannels));
    for (std::size_t r = 0; r < from.rows.size(); ++r)
        std::copy_n(from.rows[r].begin(), used, to.rows[r].begin());
}

}  // namespace

std::optional<SongEndRows> song_end_rows(const Timeline& timeline, uint16_t patterns) {
    // Past the stored rows the reader kept a tail: the song's end is beyond
    // what the module holds.
    if (timeline.first == nullptr || timeline.tail != nullptr || patterns == 0) return std::nullopt;
    // The generator hands out one timeline row a song row, each at its time
    // (after the analysis, its row number) or, behind a row of the same time,
    // one row later.
    uint32_t handed_out = timeline.first->time;
    for (const TimelineRow* row = timeline.first->next; row != nullptr; row = row->next)
        handed_out = std::max(row->time, handed_out + 1);
    if (handed_out / kRowsPerPattern != uint32_t{patterns} - 1u) return std::nullopt;
    SongEndRows end{handed_out, handed_out};
    // A timeline made by hand has no end tick: its song ends with its end row.
    const uint64_t ticks_per_row = std::max<uint16_t>(timeline.ticks_per_row, 1);
    if (timeline.end_tick != 0) {
        const uint64_t last_row = (timeline.end_tick + ticks_per_row - 1) / ticks_per_row - 1;
        if (last_row < handed_out && last_row + 2 >= handed_out) end.last_row = static_cast<uint32_t>(last_row);
    }
    return end;
}

void SongEndSink::pass_on(const Pattern& pattern) {
    speed_ = speed_after(pattern, kRowsPerPattern, speed_);
    next_.put_pattern(pattern);
}

void SongEndSink::put_pattern(const Pattern& pattern) {
    ++patterns_;
    if (!loop_) return next_.put_pattern(pattern);
    if (held_count_ < held_.size()) {
        copy_pattern(pattern, held_[(first_ + held_count_++) % held_.size()]);
        return;
    }
    pass_on(held_[first_]);
    copy_pattern(pattern, held_[first_]);
    first_ = (first_ + 1) % held_.size();
}

SongEndSink::Held SongEndSink::finish(bool break_in_pattern) {
    Held result;
    for (std::size_t k = 0; k < held_count_; ++k) result.patterns.push_back(held_[(first_ + k) % held_.size()]);
    held_count_ = 0;
    const std::optional<SongEndRows> end = loop_ ? song_end_rows(timeline_, patterns_) : std::nullopt;
    if (!end || result.patterns.empty()) return result;
    // Song row r of the held patterns: they are the module's last.
    const uint32_t first_held = (uint32_t{patterns_} - static_cast<uint32_t>(result.patterns.size())) * kRowsPerPattern;
    if (end->last_row < first_held) return result;
    const auto row_at = [&](uint32_t r) -> PatternRow& {
        return result.patterns[(r - first_held) / kRowsPerPattern].rows[(r - first_held) % kRowsPerPattern];
    };
    const int channels = result.patterns.back().channels;
    // A note the song starts in its last half row falls in a row after the
    // last: the module keeps that row rather than lose the note.
    uint32_t last_row = end->last_row;
    for (uint32_t r = last_row + 1; r <= end->end_row; ++r)
        if (starts_a_note(row_at(r), channels)) last_row = r;
    const std::size_t last_pattern = (last_row - first_held) / kRowsPerPattern;
    const int row_in_pattern = static_cast<int>((last_row - first_held) % kRowsPerPattern);
    // The notes that end with the song have their cuts in rows no longer
    // played: they stop on the last row's last tick instead, where their
    // channel's effect column is free.
    uint32_t cut_channels = 0;  // bit c: channel c
    for (uint32_t r = last_row + 1; r <= end->end_row; ++r) {
        const PatternRow& cells = row_at(r);
        for (int c = 0; c < channels; ++c)
            if (ends_a_note(cells[static_cast<std::size_t>(c)])) cut_channels |= uint32_t{1} << c;
    }
    result.patterns.resize(last_pattern + 1);
    Pattern& last = result.patterns.back();
    // The break first, since it decides the module's length, in a column that
    // no cut wants where there is one.
    if (row_in_pattern < kRowsPerPattern - 1) {
        if (break_in_pattern) {
            put_song_end_break(last, row_in_pattern, cut_channels);
        } else {
            result.last_rows = row_in_pattern + 1;
        }
    }
    if (cut_channels != 0) {
        uint16_t speed = speed_;
        for (std::size_t p = 0; p < last_pattern; ++p) speed = speed_after(result.patterns[p], kRowsPerPattern, speed);
        speed = speed_after(last, row_in_pattern + 1, speed);
        const auto tick = static_cast<uint16_t>(std::min<uint16_t>(speed, 16) - 1);
        PatternRow& cells = last.rows[static_cast<std::size_t>(row_in_pattern)];
        for (int c = 0; c < channels; ++c) {
            ChannelCell& cell = cells[static_cast<std::size_t>(c)];
            if ((cut_channels >> c & 1u) != 0 && cell.effect == 0) cell.effect = kNoteCutOnTick | tick;
        }
    }
    return result;
}

void put_song_end_break(Pattern& pattern, int row, uint32_t wanted_channels) {
    for (int r = row; r < kRowsPerPattern; ++r) {
        PatternRow& cells = pattern.rows[static_cast<std::size_t>(r)];
        for (const bool wanted : {false, true}) {
            for (int c = 0; c < pattern.channels; ++c) {
                ChannelCell& cell = cells[static_cast<std::size_t>(c)];
                if (cell.effect != 0 || ((wanted_channels >> c & 1u) != 0) != wanted) continue;
                cell.effect = kPatternBreakToRow0;
                return;
            }
        }
    }
}

}  // namespace kervo
