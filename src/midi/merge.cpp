// Merging all tracks tick by tick onto the quantised rows.

#include <ostream>

#include "midi/midi_reader.h"

namespace kervo {

// The row whose window holds `current_time`: the nearest multiple of
// ticks_per_row, a tick halfway between two going to the later one.
TimelineRow* MidiReader::make_row(uint32_t current_time) {
    const uint32_t ticks_per_row = timeline_.ticks_per_row;
    const uint32_t half_row = timeline_.half_row;
    const uint32_t r = (current_time + half_row) % ticks_per_row;  // wraps like the tick count
    if (settings_.stats != 0) {
        // The 16-bit signed distance made absolute, as the statistics count it.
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
    uint32_t current_time = smallest_first_delta;
    current_row_ = make_row(current_time);
    timeline_.first = current_row_;

    const std::size_t track_count = tracks.size();
    uint32_t step = smallest_first_delta;
    for (;;) {
        bool any_running = false;
        uint32_t next_step = 0xFFFFFFFF;
        for (std::size_t j = 0; j < track_count; ++j) {
            if (!tracks[j].is_open()) continue;
            any_running = true;
            uint32_t delta = next_delta[j] - step;
            if (delta == 0) delta = decode_events(j, running_status[j]);
            next_delta[j] = delta;
            if (delta < next_step) next_step = delta;
        }
        // After the last track has ended the step stays 0xFFFFFFFF, which takes
        // the time back by one tick: the end row stands for the tick just
        // before the end of the last track.
        step = next_step;
        current_time += step;
        if (to_next_row_ > step) {
            to_next_row_ -= step;
        } else {
            TimelineRow* row = make_row(current_time);
            current_row_->next = row;
            current_row_ = row;
        }
        if (!any_running) break;
    }

    discard_pending_notes();
    if (settings_.stats != 0) {
        console_.out << " Maximum quantize error: " << max_error_ << '\n'
                     << " Number of times it occurred: " << count_at_max_ << '\n'
                     << " Number of times quantize error > 2 occurred: " << errors_above_2_ << '\n';
    }
}

}  // namespace kervo
