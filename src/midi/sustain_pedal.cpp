#include "midi/sustain_pedal.h"

namespace kervo {

void SustainPedal::hold(unsigned channel, uint8_t key, NoteEvent* event, uint32_t start_tick) {
    std::vector<Held>& notes = held_[channel * kKeys + key];
    if (notes.empty()) holding_keys_[channel].push_back(key);
    holding_channels_ |= 1u << channel;
    notes.push_back(Held{event, start_tick});
}

void SustainPedal::end_key(unsigned channel, uint8_t key, uint32_t row_tick) {
    std::vector<Held>& notes = held_[channel * kKeys + key];
    for (const Held& note : notes) {
        // At least one row long, and never shorter than its note-off made it.
        uint32_t length = row_tick - note.start_tick;
        if (length < floor_) length = floor_;
        if (length > note.event->duration) note.event->duration = length;
        if (let_go != nullptr) let_go->push_back(LetGo{note.event, note.start_tick, static_cast<uint8_t>(channel), key});
    }
    notes.clear();
}

void SustainPedal::release(unsigned channel, uint32_t row_tick) {
    // A key may stand here more than once (held, struck, held again); its
    // second turn finds nothing left.
    for (const uint8_t key : holding_keys_[channel]) end_key(channel, key, row_tick);
    holding_keys_[channel].clear();
    holding_channels_ &= ~(1u << channel);
}

}  // namespace kervo
