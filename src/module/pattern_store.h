#pragma once
// The blocks of bytes a module stores once each and names by number: its
// patterns, and an MTM's tracks. Without sharing every block is stored and
// numbered in turn, as modules have always been laid out; with it (`reuse`) a
// block whose bytes equal one stored before is named by that one's number and
// not stored again. Equal bytes are the test because they are what a player
// reads: a shared block plays exactly as the copy it replaces.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kervo {

class PatternStore {
public:
    // Numbers start at `first_number`: 0 for patterns, 1 for MTM tracks, whose
    // number 0 means the empty track.
    PatternStore(bool share, uint16_t first_number) : share_(share), next_(first_number) {}

    struct Placed {
        uint16_t number = 0;
        bool is_new = false;  // to be written now, under `number`
    };
    Placed place(const uint8_t* bytes, std::size_t size);

    // Blocks stored so far.
    uint16_t stored() const { return stored_; }

private:
    bool share_;
    uint16_t next_;
    uint16_t stored_ = 0;
    // Only with sharing: every block stored, by its bytes. A string holds
    // them because GCC 12's optimiser warns (wrongly) about the comparison
    // of byte vectors as map keys, and Release builds treat warnings as errors.
    std::map<std::string, uint16_t> numbers_;
};

}  // namespace kervo
