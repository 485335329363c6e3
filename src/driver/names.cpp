/*
 * Cuts and joins file names at the index where platform::last_component_start says the last
 * component begins, which keeps directories intact.
 */
#include "driver/names.h"

#include "base/platform.h"

namespace kervo {

std::string program_name_from(const std::string& invocation) {
    return invocation.substr(platform::last_component_start(invocation));
}

std::string add_default_extension(std::string& name, const std::string& extension) {
    std::string full = name;
    const auto dot = name.find('.', platform::last_component_start(name));
    if (dot == std::string::npos) {
        full += '.';
        full += extension;
    } else {
        // The copy in `full` stays whole: "a/song.v2.mid" is returned as it is and `name` becomes
        // "a/song".
        name.erase(dot);
    }
    return full;
}

std::string output_base_from(const std::string& name, const std::string& default_base) {
    if (!platform::ends_in_separator(name)) return name;
    return name + default_base.substr(platform::last_component_start(default_base));
}

}  // namespace kervo
