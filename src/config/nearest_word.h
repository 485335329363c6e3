#pragma once
// The word a typing slip most likely meant, for the messages that point a user
// from a misspelt keyword or sample name to the one that exists.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kervo {

// The edit distance (insertions, deletions and substitutions of one byte each)
// between a and b, with ASCII letters compared without their case, when it is
// at most `limit`; limit + 1 otherwise. Work and memory grow with the shorter
// word times the limit, never with the product of the lengths, so that a huge
// word from a hostile file costs no more than reading it.
std::size_t edit_distance_within(std::string_view a, std::string_view b, std::size_t limit);

// The candidate nearest to `word`: at most one edit away from a word of up to
// four bytes and two from a longer one, and fewer edits than `word` has bytes,
// so that a short word is not taken for whatever is about as short. The first
// of equally near candidates; none when no candidate is near enough.
std::optional<std::string_view> nearest_word(std::string_view word, const std::vector<std::string_view>& candidates);

}  // namespace kervo
