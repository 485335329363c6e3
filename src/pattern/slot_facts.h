#pragma once
// What the row policies read of the analysed slots (or, with keymaps, the
// instruments) a note's program byte names.

#include <cstddef>

#include "arrange/sample_slots.h"

namespace kervo {

// Whether the program byte of an analysed note names an instrument (or slot)
// the module can hold.
inline bool plays_instrument(const SlotTable& slots, int program) {
    return program >= 0 && program < slots.traits.instruments;
}

// The default volume of a slot; 0 for a number that names no slot. Every
// sample of a keymap instrument starts at full volume.
inline int default_volume(const SlotTable& slots, int slot) {
    if (slots.traits.keymaps) return plays_instrument(slots, slot) ? kMaxVolume : 0;
    if (slot < 0 || slot >= kSlotCount) return 0;
    return slots.slots[static_cast<std::size_t>(slot)].default_volume;
}

}  // namespace kervo
