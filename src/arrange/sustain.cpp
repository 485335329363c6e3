#include "arrange/sustain.h"

#include <array>
#include <unordered_map>
#include <vector>

namespace kervo {

namespace {

constexpr uint8_t kPedalDown = 64;  // controller 64 from this value on holds the notes

struct HeldNote {
    NoteEvent* event;
    uint32_t start_tick;  // the tick of its start row
};

}  // namespace

void apply_sustain(Timeline& timeline, const RunSettings& settings) {
    if (timeline.performance.empty()) return;
    const int drum_channel = static_cast<int8_t>(settings.drumch);
    const uint32_t floor = timeline.ticks_per_row;

    // The start row and key of every note, from its note-on.
    std::unordered_map<const NoteEvent*, const PerformanceEvent*> starts;
    starts.reserve(timeline.performance.size() / 2);
    for (const PerformanceEvent& entry : timeline.performance)
        if (entry.kind == PerformanceEvent::Kind::kNoteOn) starts.emplace(entry.note, &entry);

    // A held note ends in the row of `row_tick`: at least one row long, and
    // never shorter than its note-off made it.
    const auto end_at = [floor](const HeldNote& held, uint32_t row_tick) {
        uint32_t length = row_tick - held.start_tick;
        if (length < floor) length = floor;
        if (length > held.event->duration) held.event->duration = length;
    };

    // The held notes by channel and key, so that striking a key again finds
    // its own notes without looking through the rest: a song can stack any
    // number of notes on one key. With each channel, the keys that hold any
    // (a key may stand there more than once, never more often than notes were held).
    constexpr std::size_t kKeys = 128;
    std::array<bool, 16> pedal{};
    std::vector<std::vector<HeldNote>> held(16 * kKeys);
    std::array<std::vector<uint8_t>, 16> holding_keys;
    const auto end_key = [&](unsigned channel, uint8_t key, uint32_t row_tick) {
        auto& notes = held[channel * kKeys + key];
        for (const HeldNote& note : notes) end_at(note, row_tick);
        notes.clear();
    };
    const auto release = [&](unsigned channel, uint32_t row_tick) {
        for (const uint8_t key : holding_keys[channel]) end_key(channel, key, row_tick);
        holding_keys[channel].clear();
    };

    for (const PerformanceEvent& entry : timeline.performance) {
        const unsigned channel = entry.channel;
        switch (entry.kind) {
        case PerformanceEvent::Kind::kControl:
            if (entry.number == kControllerSustain || entry.number == kControllerResetAll) {
                const bool down = entry.number == kControllerSustain && entry.value >= kPedalDown;
                if (!down) release(channel, entry.row_tick);
                pedal[channel] = down;
            }
            break;
        case PerformanceEvent::Kind::kNoteOn:
            // Striking a key again ends the notes the pedal holds on it.
            if (entry.number < kKeys) end_key(channel, entry.number, entry.row_tick);
            break;
        case PerformanceEvent::Kind::kNoteOff: {
            const auto found = starts.find(entry.note);
            if (found == starts.end()) break;
            const PerformanceEvent& start = *found->second;
            if (static_cast<int>(start.channel) == drum_channel || !pedal[start.channel] || start.number >= kKeys)
                break;
            auto& notes = held[start.channel * kKeys + start.number];
            if (notes.empty()) holding_keys[start.channel].push_back(start.number);
            notes.push_back(HeldNote{entry.note, start.row_tick});
            break;
        }
        }
    }

    // Notes the pedal still holds at the end of the song end with it.
    const TimelineRow* last = timeline.first;
    while (last != nullptr && last->next != nullptr) last = last->next;
    if (last == nullptr) return;
    for (unsigned channel = 0; channel < holding_keys.size(); ++channel) release(channel, last->time);
}

}  // namespace kervo
