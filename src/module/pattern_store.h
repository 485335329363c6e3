#pragma once
// The blocks of bytes a module stores once each and names by number: its
// patterns, and an MTM's tracks. Without sharing every block is stored and
// numbered in turn, as modules have always been laid out; with it (`reuse`) a
// block whose bytes equal one stored before is named by that one's number and
// not stored again. Equal bytes are the test because they are what a player
// reads: a shared block plays exactly as the copy it replaces.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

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
    // Blocks ordered by size, then bytes. Spelt out rather than the vector's
    // own operator<, whose inlined three-way compare GCC 12 takes in an
    // optimised build for a read past any object's size (stringop-overread),
    // which -Werror turns into a failed build.
    struct ByBytes {
        bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
            if (a.size() != b.size()) return a.size() < b.size();
            return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
        }
    };
    // Only with sharing: every block stored, by its bytes.
    std::map<std::vector<uint8_t>, uint16_t, ByBytes> numbers_;
};

}  // namespace kervo
