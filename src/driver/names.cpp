#include "driver/names.h"

namespace kervo {

namespace {
std::string::size_type last_component_start(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? 0 : separator + 1;
}
}  // namespace

std::string program_name_from(const std::string& invocation) {
    return invocation.substr(last_component_start(invocation));
}

std::string add_default_extension(std::string& name, const std::string& extension) {
    std::string full = name;
    const auto dot = name.find('.', last_component_start(name));
    if (dot == std::string::npos) {
        full += '.';
        full += extension;
    } else {
        name.erase(dot);
    }
    return full;
}

}  // namespace kervo
