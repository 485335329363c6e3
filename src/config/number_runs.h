#pragma once
// Program numbers and drum keys in warnings, as a list read at a glance.

#include <string>
#include <string_view>
#include <vector>

namespace kervo {

// The numbers, in ascending order, each with `prefix` before it and runs of
// three or more as a range: "d27-d31, d40, d41, d87".
std::string number_runs(const std::vector<int>& numbers, std::string_view prefix);

}  // namespace kervo
