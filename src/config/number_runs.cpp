/*
 * Walks the list once, stretching each run of consecutive values and writing only its ends.
 */
#include "config/number_runs.h"

namespace kervo {

std::string number_runs(const std::vector<int>& numbers, std::string_view prefix) {
    std::string text;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        std::size_t last = i;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
        if (!text.empty()) text += ", ";
        text += prefix;
        text += std::to_string(numbers[i]);
        if (last > i) {
            // With an empty prefix, 5, 6 gives "5, 6" and 5, 6, 7 gives "5-7".
            text += last == i + 1 ? ", " : "-";
            text += prefix;
            text += std::to_string(numbers[last]);
        }
        // The loop's ++i then steps past the run.
        i = last;
    }
    return text;
}

}  // namespace kervo
