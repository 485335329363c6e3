#pragma once
// What an output name may replace: only what kervo itself could have made.

#include <string>

#include "base/console.h"
#include "config/configuration.h"

namespace kervo {

// Throws Fatal, before anything is written, when `output_name` leads (through
// any path or link) to the configuration being read, to a file that one of its
// lines names, or to an existing file that is neither empty nor a module in a
// format kervo writes. A module is replaced as always.
void refuse_to_replace_a_users_file(const std::string& output_name, const std::string& config_name,
                                    const Configuration& config, const Console& console);

}  // namespace kervo
