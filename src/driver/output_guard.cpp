#include "driver/output_guard.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "base/files.h"
#include "base/platform.h"
#include "module/module_probe.h"

namespace kervo {

namespace {

bool ends_in_cfg(const std::string& name) {
    if (name.size() < 4) return false;
    std::string end = name.substr(name.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".cfg";
}

}  // namespace

void refuse_to_replace_a_users_file(const std::string& output_name, const std::string& config_name,
                                    const Configuration& config, const Console& console) {
    // A name that may not be written keeps its old course: the write fails
    // with the system's error line and nothing is lost.
    if (platform::test_writable(output_name) != 0) return;
    std::vector<uint8_t> start;
    // Devices and pipes are written, not replaced; a name with nothing there
    // loses nothing.
    const FileStart found = read_file_start(output_name, kModuleProbeBytes, start);
    if (found == FileStart::absent) return;

    // A slip of the second name (the configuration or a sample where the
    // module's name belongs) is named as such, whatever the file holds.
    if (is_same_file(config_name, output_name))
        throw console.fatal("Will not write over the configuration file: " + output_name);
    for (const std::string& path : config.registry.named_paths()) {
        if (is_same_file(path, output_name))
            throw console.fatal("Will not write over the sample file: " + output_name);
    }
    if (found == FileStart::unreadable)
        throw console.fatal("Will not write over a file that cannot be read: " + output_name);
    // An empty file is what a user makes to reserve a name, and holds nothing to lose.
    if (!start.empty() && !is_written_module(start)) {
        Fatal refusal = console.fatal("Will not write over a file that is not a module: " + output_name);
        // Another configuration as the second name is most often a -c left out.
        if (ends_in_cfg(output_name))
            refusal.line += '\n' + console.fatal("-c" + output_name + " reads it as the configuration").line;
        throw refusal;
    }
}

}  // namespace kervo
