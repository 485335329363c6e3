#include "pattern/pattern_limit.h"

#include <algorithm>

#include "midi/midi_file.h"
#include "pattern/cells.h"
#include "pattern/limit_advice.h"
#include "timeline/song_clock.h"

namespace kervo {
namespace {

// The notes with a sample to play among `events` and in the rows from `rows`
// on: those that the module leaves out when its patterns end there. Past the
// rows the reader stores, the analysis counts them (SongTail::playable_notes).
// `instruments` is the count of slots or instruments the module holds
// (ModuleTraits).
uint64_t playable_notes(const NoteEvent* events, const TimelineRow* rows, int instruments) {
    uint64_t count = 0;
    const auto count_row = [&count, instruments](const NoteEvent* event) {
        for (; event != nullptr; event = event->next)
            if (event->note >= 0 && event->program >= 0 && event->program < instruments) ++count;
    };
    count_row(events);
    for (; rows != nullptr; rows = rows->next) count_row(rows->events);
    return count;
}

}  // namespace

void warn_of_pattern_limit(uint16_t pattern_limit, const Timeline& timeline, const NoteEvent* due,
                           const TimelineRow* rest, std::size_t placed_early, const ModuleTraits& traits,
                           const RunSettings& settings, const Console& console) {
    console.emit_message("Warning -- Pattern limit " + std::to_string(pattern_limit) + " reached. Aborting!");
    // How much of the song the module holds, by the song's own clock, and the
    // fraction that would hold it all; nothing when no note is left out.
    // Past the rows the reader stored, the analysis has counted them.
    const uint64_t past_stored = timeline.tail ? timeline.tail->playable_notes : 0;
    const uint64_t left_out = playable_notes(due, rest, traits.instruments) + past_stored - placed_early;
    if (left_out == 0) return;
    const uint64_t ticks_per_row = std::max<uint16_t>(timeline.ticks_per_row, 1);
    // A timeline made by hand has no end tick: its song ends with its last row.
    uint64_t end_tick = timeline.end_tick;
    if (end_tick == 0) {
        for (const TimelineRow* row = rest; row != nullptr; row = row->next)
            end_tick = std::max(end_tick, row->time * ticks_per_row);
    }
    // The patterns hold every tick before the window of their first missing row.
    const uint64_t held_end =
        std::min(end_tick, uint64_t{pattern_limit} * kRowsPerPattern * ticks_per_row - timeline.half_row);
    const SongClock clock(timeline);
    std::string advice;
    if (const std::optional<int16_t> fraction =
            fraction_holding(timeline.division, end_tick, pattern_limit, &timeline.start_errors)) {
        advice = settings.fract_from_config ? "a \"fract " + fraction_text(*fraction) + "\" line"
                                            : "-f" + fraction_text(*fraction);
    } else {
        advice = "no quantize fraction";
    }
    advice += " holds all of it" + xm_patterns_advice(end_tick, timeline.ticks_per_row, pattern_limit);
    console.emit_message("Warning -- The module holds " + minutes_and_seconds(clock.ms_at(held_end)) + " of " +
                         minutes_and_seconds(clock.ms_at(end_tick)) + ": " + notes_left_out(left_out) + "; " +
                         advice);
}

std::optional<int16_t> fraction_holding(int16_t division, uint64_t end_tick, uint16_t pattern_limit,
                                        const StartErrors* errors) {
    const uint64_t rows = uint64_t{pattern_limit} * kRowsPerPattern;
    std::optional<int16_t> best;
    uint32_t best_ticks = 0;
    std::optional<double> best_error;
    for (const int16_t fract : kAdvisedFractions) {
        const std::optional<uint16_t> ticks = ticks_per_row_for(division, fract);
        if (!ticks) continue;
        // The song's last row is the one whose window holds its end.
        const uint64_t last_row = (end_tick + (*ticks >> 1)) / *ticks;
        if (last_row >= rows) continue;
        // A measured fraction before one that is not, then the least error,
        // then the finest rows.
        const std::optional<double> error = errors != nullptr ? errors->weighted_error(fract) : std::nullopt;
        bool better = true;
        if (best && error.has_value() != best_error.has_value()) {
            better = error.has_value();
        } else if (best && error && *error != *best_error) {
            better = *error < *best_error;
        } else if (best) {
            better = *ticks < best_ticks;
        }
        if (better) {
            best = fract;
            best_ticks = *ticks;
            best_error = error;
        }
    }
    return best;
}

std::string fraction_text(int16_t fract) {
    return fract % 2 != 0 ? std::to_string(fract - 1) + "t" : std::to_string(fract);
}

}  // namespace kervo
