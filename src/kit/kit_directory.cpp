#include "kit/kit_directory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>

#include "base/byte_buffer.h"
#include "base/output_file.h"
#include "base/platform.h"

namespace kervo::kit {

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr const char* kConfigName = "kervo.cfg";

uint64_t continue_checksum(uint64_t hash, const uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
    return hash;
}

// The list is a file anyone may edit, so a name in it counts only when it is
// one that kervo-kit writes: a plain name in the kit directory itself (letters,
// digits, '-', '_' and dots, not first). Nothing else could lead a removal out
// of the directory on any system: no separator of either kind, no "..", no
// drive ("C:x") or stream name, no hidden file.
bool could_have_written(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

uint64_t checksum_of(const uint8_t* bytes, std::size_t size) { return continue_checksum(kFnvOffset, bytes, size); }

KitDirectory::KitDirectory(std::string directory, const Console& console)
    : directory_(std::move(directory)), console_(console) {
    std::FILE* list = platform::open_text(path_of(kListName));
    if (list == nullptr) return;
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        // "<16 hex digits> <name>"; comments and anything else are no entry.
        char* end = nullptr;
        const uint64_t checksum = std::strtoull(line, &end, 16);
        if (end != line + 16 || *end != ' ') continue;
        std::string name(end + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (could_have_written(name) && name != kListName) earlier_[name] = checksum;
    }
    std::fclose(list);
}

bool KitDirectory::current_checksum(const std::string& name, uint64_t& checksum) const {
    platform::InputFile file(path_of(name), platform::InputFile::Wait::never);
    platform::InputFile::Status status;
    if (!file.is_open() || !file.status(status) || !status.regular) return false;
    constexpr std::size_t kBlock = 64 * 1024;
    const auto buffer = uninitialized_bytes(kBlock);
    uint64_t hash = kFnvOffset;
    for (;;) {
        const long got = file.read(buffer.get(), kBlock);
        if (got < 0) return false;
        if (got == 0) break;
        hash = continue_checksum(hash, buffer.get(), static_cast<std::size_t>(got));
    }
    checksum = hash;
    return true;
}

void KitDirectory::refuse_to_replace_an_edited_config() const {
    std::error_code error;
    if (!std::filesystem::exists(platform::path_from_utf8(path_of(kConfigName)), error)) return;
    const auto known = earlier_.find(kConfigName);
    uint64_t now = 0;
    if (known != earlier_.end() && current_checksum(kConfigName, now) && now == known->second) return;
    throw console_.fatal("cannot replace " + path_of(kConfigName) + ": it is not the kervo.cfg that kervo-kit " +
                         "wrote there (edited since, or from elsewhere); move it away, or build the kit in " +
                         "another directory");
}

int KitDirectory::finish(const std::vector<WrittenFile>& written) {
    std::map<std::string, uint64_t> now;
    for (const WrittenFile& file : written) now[file.name] = file.checksum;
    int removed = 0;
    for (const auto& [name, checksum] : earlier_) {
        if (now.count(name) != 0) continue;
        std::error_code error;
        // kervo-kit writes plain files: a link under a listed name is someone
        // else's, whatever the file it leads to holds.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(platform::path_from_utf8(path_of(name)),
                                                                              error)))
            continue;
        uint64_t current = 0;
        // Gone already, or changed since: the user's business.
        if (!current_checksum(name, current) || current != checksum) continue;
        if (std::filesystem::remove(platform::path_from_utf8(path_of(name)), error)) {
            ++removed;
        } else if (error) {
            console_.emit_message("Warning -- cannot remove " + path_of(name) + ": " + error.message());
        }
    }

    std::ostringstream list;
    list << "# The files kervo-kit wrote into this directory, each after the 64-bit\n"
            "# FNV-1a checksum of its bytes as written. kervo-kit reads this list on its\n"
            "# next run here: it replaces kervo.cfg only while it is unchanged, and of\n"
            "# the files listed it removes those that the new kit no longer names and\n"
            "# that are unchanged. Any other file here is left alone.\n";
    char hex[17];
    for (const auto& [name, checksum] : now) {
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(checksum));
        list << hex << ' ' << name << '\n';
    }
    const std::string text = list.str();
    const std::string path = path_of(kListName);
    try {
        FileOutput out(path, console_);
        out.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        out.commit();
    } catch (const Fatal& failure) {
        throw console_.fatal("cannot write " + path + ": " + console_.text_of(failure));
    }
    return removed;
}

}  // namespace kervo::kit
