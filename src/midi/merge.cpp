// Merging all tracks tick by tick onto the quantised rows.

#include <cstdint>
#include <ostream>
#include <vector>

#include "midi/midi_reader.h"
#include "midi/track_queue.h"

namespace kervo {

// The row whose window holds `current_time`: the nearest multiple of
// ticks_per_row, a tick halfway between two going to the later one.
TimelineRow* MidiReader::make_row(uint32_t current_time) {
    const uint32_t ticks_per_row = timeline_.ticks_per_row;
    const uint32_t half_row = timeline_.half_row;
    const uint32_t r = (current_time + half_row) % ticks_per_row;  // wraps with current_time
    if (settings_.stats != 0) {
        // The distance to the row is taken as 16-bit signed and made absolute,
        // which wraps for rows of more than 32767 ticks: so the statistics
        // lines give the same figures for every input as they always have.
        const int16_t difference = static_cast<int16_t>(half_row - r);
        const auto error = static_cast<uint16_t>(difference < 0 ? -difference : difference);
        if (error > 2) ++errors_above_2_;
        if (error > max_error_) {
            max_error_ = error;
            count_at_max_ = 1;
        } else if (error == max_error_) {
            ++count_at_max_;
        }
    }
    TimelineRow* row = timeline_.new_row();
    row->time = current_time + half_row - r;
    to_next_row_ = ticks_per_row - r;
    return row;
}

void MidiReader::merge() {
    prepare_decoding();
    // The current tick as the rows count it: 32 bits, wrapping in a song of
    // more ticks, so that every such song keeps the rows it always got. The
    // queue keeps the true tick, `now`, to order the tracks.
    uint32_t current_time = smallest_first_delta;
    current_tick_ = current_time;
    current_row_ = make_row(current_time);
    timeline_.first = current_row_;

    // The tracks due at one tick are decoded in ascending order; every decode
    // takes all of a track's events at the tick, so a track comes again only at
    // a later one.
    const std::size_t track_count = tracks.size();
    std::vector<uint64_t> first_ticks(track_count, TrackQueue::kNever);
    for (std::size_t j = 0; j < track_count; ++j) {
        if (tracks[j].is_open()) first_ticks[j] = first_delta[j];
    }
    TrackQueue queue(first_ticks);
    uint64_t now = smallest_first_delta;
    for (;;) {
        if (queue.done()) {
            // After the last track has ended the step is 0xFFFFFFFF, which takes
            // the time back by one tick: the end row stands for the tick just
            // before the end of the last track.
            current_time += 0xFFFFFFFFu;
            TimelineRow* row = make_row(current_time);
            current_row_->next = row;
            current_row_ = row;
            break;
        }
        if (const uint64_t tick = queue.first_tick(); tick != now) {
            const auto step = static_cast<uint32_t>(tick - now);
            now = tick;
            queue.rebase(now);
            current_time += step;
            current_tick_ = current_time;
            if (to_next_row_ > step) {
                to_next_row_ -= step;
            } else {
                TimelineRow* row = make_row(current_time);
                current_row_->next = row;
                current_row_ = row;
            }
        }
        const std::size_t j = queue.first();
        const uint32_t delta = decode_events(j, running_status[j]);
        queue.move_first(delta == 0 ? TrackQueue::kNever : now + delta);
    }

    if (settings_.stats != 0) {
        console_.out << " Maximum quantize error: " << max_error_ << '\n'
                     << " Number of times it occurred: " << count_at_max_ << '\n'
                     << " Number of times quantize error > 2 occurred: " << errors_above_2_ << '\n';
    }
}

}  // namespace kervo
