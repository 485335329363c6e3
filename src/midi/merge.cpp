// Merging all tracks tick by tick onto the quantised rows.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "midi/midi_reader.h"

namespace kervo {

namespace {

// The due flags of eight tracks, one byte each (0 or 1), as the bits of one
// word with the first track's byte lowest, so that the lowest set bit names the
// first due track: bit 8 * k stands for the k-th track of the group.
uint64_t due_flags(const uint8_t* bytes) {
    uint64_t flags = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&flags, bytes, sizeof flags);
    } else {
        for (int k = 0; k < 8; ++k) flags |= static_cast<uint64_t>(bytes[k]) << (8 * k);
    }
    return flags;
}

}  // namespace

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
    prepare_decoding();
    uint32_t current_time = smallest_first_delta;
    current_tick_ = current_time;
    current_row_ = make_row(current_time);
    timeline_.first = current_row_;

    // Each track keeps the ticks to its next event; only the tracks due at the
    // current tick (none left to wait) are decoded, in ascending track order,
    // and the step to the next pass is the least wait. An ended track waits
    // forever: its `ended` mask pins its wait at 0xFFFFFFFF, which a step never
    // brings to 0, and it counts no more as running. The loops over all tracks
    // are kept free of branches so that the compiler can run them a few tracks
    // per instruction; `due` holds one byte per track, 1 where the wait is 0,
    // padded to whole groups of eight.
    const std::size_t track_count = tracks.size();
    const std::size_t padded = (track_count + 7) / 8 * 8;
    std::vector<uint32_t> wait(track_count);
    std::vector<uint32_t> ended(track_count);
    std::vector<uint8_t> due(padded);
    std::size_t running = 0;
    for (std::size_t j = 0; j < track_count; ++j) {
        if (tracks[j].is_open()) {
            ++running;
            wait[j] = first_delta[j] - smallest_first_delta;
        } else {
            ended[j] = 0xFFFFFFFF;
            wait[j] = 0xFFFFFFFF;
        }
        due[j] = wait[j] == 0;
    }
    for (;;) {
        for (std::size_t group = 0; group < padded; group += 8) {
            for (uint64_t flags = due_flags(due.data() + group); flags != 0; flags &= flags - 1) {
                const std::size_t j = group + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
                const uint32_t delta = decode_events(j, running_status[j]);
                if (delta == 0) {
                    ended[j] = 0xFFFFFFFF;
                    --running;
                }
                wait[j] = delta | ended[j];
            }
        }
        if (running == 0) {
            // After the last track has ended the step is 0xFFFFFFFF, which takes
            // the time back by one tick: the end row stands for the tick just
            // before the end of the last track.
            current_time += 0xFFFFFFFFu;
            TimelineRow* row = make_row(current_time);
            current_row_->next = row;
            current_row_ = row;
            break;
        }
        uint32_t step = 0xFFFFFFFF;
        for (std::size_t j = 0; j < track_count; ++j) step = std::min(step, wait[j]);
        for (std::size_t j = 0; j < track_count; ++j) {
            const uint32_t left = (wait[j] - step) | ended[j];
            wait[j] = left;
            due[j] = left == 0;
        }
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

    discard_pending_notes();
    if (settings_.stats != 0) {
        console_.out << " Maximum quantize error: " << max_error_ << '\n'
                     << " Number of times it occurred: " << count_at_max_ << '\n'
                     << " Number of times quantize error > 2 occurred: " << errors_above_2_ << '\n';
    }
}

}  // namespace kervo
