#include "config/nearest_word.h"

#include <algorithm>
#include <utility>

namespace kervo {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::size_t edit_distance_within(std::string_view a, std::string_view b, std::size_t limit) {
    if (a.size() > b.size()) std::swap(a, b);
    const std::size_t beyond = limit + 1;
    if (b.size() - a.size() > limit) return beyond;
    // Only the cells of the table within `limit` of its diagonal can lead to a
    // distance of at most `limit`: row i keeps columns i - limit to i + limit,
    // column j at index j - i + limit.
    const std::size_t width = 2 * limit + 1;
    std::vector<std::size_t> previous(width, beyond);
    std::vector<std::size_t> current(width, beyond);
    for (std::size_t j = 0; j <= std::min(limit, b.size()); ++j) previous[j + limit] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::fill(current.begin(), current.end(), beyond);
        const std::size_t first = i > limit ? i - limit : 0;
        const std::size_t last = std::min(b.size(), i + limit);
        std::size_t row_best = beyond;
        for (std::size_t j = first; j <= last; ++j) {
            const std::size_t at = j + limit - i;
            std::size_t cost = beyond;
            if (j == 0) {
                cost = i;
            } else {
                cost = previous[at] + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);  // substitution
                if (at + 1 < width) cost = std::min(cost, previous[at + 1] + 1);   // deletion from a
                if (at >= 1) cost = std::min(cost, current[at - 1] + 1);           // insertion into a
            }
            current[at] = std::min(cost, beyond);
            row_best = std::min(row_best, current[at]);
        }
        if (row_best == beyond) return beyond;
        std::swap(previous, current);
    }
    return previous[b.size() + limit - a.size()];
}

std::optional<std::string_view> nearest_word(std::string_view word, const std::vector<std::string_view>& candidates) {
    // Two edits in a short word change most of it ("bad" is two from "pan").
    const std::size_t max_edits = word.size() <= 4 ? 1 : 2;
    std::optional<std::string_view> nearest;
    std::size_t nearest_distance = std::min(max_edits + 1, word.size());
    for (const std::string_view candidate : candidates) {
        const std::size_t distance = edit_distance_within(word, candidate, max_edits);
        if (distance < nearest_distance) {
            nearest = candidate;
            nearest_distance = distance;
        }
    }
    return nearest;
}

}  // namespace kervo
