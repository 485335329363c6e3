/*
 * Numbers blocks in turn, first looking for equal bytes when sharing.
 */
#include "module/pattern_store.h"

namespace kervo {

PatternStore::Placed PatternStore::place(const uint8_t* bytes, std::size_t size) {
    if (share_) {
        std::string key(reinterpret_cast<const char*>(bytes), size);
        const auto [at, inserted] = numbers_.try_emplace(std::move(key), next_);
        // A repeat leaves next_ and stored_ untouched, so numbers stay consecutive.
        if (!inserted) return {at->second, false};
    }
    ++stored_;
    return {next_++, true};
}

}  // namespace kervo
