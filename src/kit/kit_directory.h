#pragma once
// What kervo-kit owns in a kit directory. Every build leaves a list of the
// files it wrote there, each with a checksum of its bytes as written
// (kervo-kit.files); the next build into the same directory reads it, so that
// it replaces kervo.cfg only while the user has not changed it, and removes
// the samples of the earlier build that the new kit no longer names, but
// never a file that kervo-kit did not write or that has changed since.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/console.h"

namespace kervo::kit {

inline constexpr const char* kListName = "kervo-kit.files";

// A file of the kit as written: its name inside the directory and the
// checksum of its bytes.
struct WrittenFile {
    std::string name;
    uint64_t checksum = 0;
};

// 64-bit FNV-1a: enough to tell an edited file from the one written, which is
// all it is for (nobody forges a kit).
uint64_t checksum_of(const uint8_t* bytes, std::size_t size);

class KitDirectory {
public:
    // Reads the list of an earlier build in `directory`, if there is one.
    KitDirectory(std::string directory, const Console& console);

    // Throws Fatal when `directory`/kervo.cfg exists but is not, byte for byte,
    // the one an earlier build wrote there: a configuration the user edited (or
    // another program's) is never replaced.
    void refuse_to_replace_an_edited_config() const;

    // After a build that wrote `written`: removes the files of the earlier
    // build that the new one did not write again, where they still hold what
    // was written (a warning names any that cannot be removed), and writes the
    // new list. Returns how many were removed.
    int finish(const std::vector<WrittenFile>& written);

private:
    std::string path_of(const std::string& name) const { return directory_ + "/" + name; }
    // The checksum of the file as it is now; false when it cannot be read.
    bool current_checksum(const std::string& name, uint64_t& checksum) const;

    std::string directory_;
    const Console& console_;
    std::map<std::string, uint64_t> earlier_;  // name -> checksum, from the list
};

}  // namespace kervo::kit
