#pragma once
// The pattern generator: walks the analysed timeline row by row, gives every
// note a channel, ends notes with cuts, turns tempo changes into speed and BPM
// effects, and hands every cell to the cell encoder.

#include <cstdint>

#include "arrange/sample_slots.h"
#include "base/console.h"
#include "base/settings.h"
#include "base/output_file.h"
#include "timeline/timeline.h"

namespace kervo {

// Effect words: the command in bits 11..8, its parameter in bits 7..0.
constexpr uint16_t kSetVolume = 0xC00;  // plus the volume 0..64
constexpr uint16_t kNoteCut = 0xC00;    // set volume 0, in a cell without a sample
constexpr uint16_t kSetSpeedOrBpm = 0xF00;  // plus a speed 1..32 or a BPM 32..255

// One channel's cell of the row being built.
struct ChannelCell {
    uint16_t sample_number = 0;  // 0, or the module sample 1..31 (slot number + 1)
    uint16_t pitch = 0;          // 0, or a module pitch
    uint16_t effect = 0;         // 0, or an effect word
};

// The generator's position on the timeline: song row by song row, each timeline
// row handed out once, at the first song row at or after its time.
class TimelineCursor {
public:
    // The first call takes the timeline's first row, sets `more` and stands at
    // song row 0; every later call moves on one song row. Returns the events of
    // the timeline row due in that song row, or null when none is due. `more`
    // turns false in the call that hands out the last timeline row.
    const NoteEvent* next_row_events(const TimelineRow* first, bool& more);
    const NoteEvent* next_row_events(bool& more) { return next_row_events(nullptr, more); }

    uint32_t row_number() const { return row_number_; }

private:
    const TimelineRow* next_row_ = nullptr;
    uint32_t row_number_ = 0;
    bool started_ = false;
};

// Writes all patterns (MOD) or tracks (MTM) at out's current position; returns
// the number of patterns (1..pattern_limit). Pattern-limit warning through
// console.emit_message; -s line on console.out.
uint16_t write_patterns(const Timeline& timeline, const SlotTable& slots,
                        const RunSettings& settings, ModuleOutput& out, const Console& console);

}  // namespace kervo
