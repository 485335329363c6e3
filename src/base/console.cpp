/*
 * Puts the program's name before each message, printed at once or returned in a Fatal for the
 * caller to throw, and strips it off again.
 */
#include "base/console.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace kervo {

void Console::emit_message(const std::string& text) const {
    err << program_name << ": " << text << '\n';
}

Fatal Console::fatal(const std::string& text) const {
    return Fatal{program_name + ": " + text};
}

Fatal Console::system_error() const {
    // Reads errno before any string is built, as an allocation could change it.
    return system_error(errno);
}

Fatal Console::system_error(int error_number) const {
    const char* text = std::strerror(error_number);
    return Fatal{program_name + ": " + (text != nullptr ? text : "Unknown error")};
}

std::string Console::text_of(const Fatal& fatal) const {
    const std::string prefix = program_name + ": ";
    // Searching back from position 0 matches only at the start: "kervo: no file" gives "no file",
    // an unprefixed line stays whole.
    return fatal.line.rfind(prefix, 0) == 0 ? fatal.line.substr(prefix.size()) : fatal.line;
}

}  // namespace kervo
