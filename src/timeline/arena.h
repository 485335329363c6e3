#pragma once
// Owns records in fixed chunks, so that their addresses never change and links
// between them can be plain pointers. Destruction frees chunk by chunk: no
// recursion, however long the lists that run through the records.

#include <cstddef>
#include <memory>
#include <vector>

namespace kervo {

template <typename T, std::size_t ChunkSize = 4096>
class Arena {
public:
    Arena() = default;
    Arena(Arena&&) noexcept = default;
    Arena& operator=(Arena&&) noexcept = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // A new value-initialised record; throws std::bad_alloc when memory runs out.
    T* make() {
        if (used_ == ChunkSize || chunks_.empty()) {
            chunks_.push_back(std::make_unique<T[]>(ChunkSize));
            used_ = 0;
        }
        T* record = &chunks_.back()[used_++];
        ++count_;
        return record;
    }

    std::size_t size() const { return count_; }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t used_ = 0;
    std::size_t count_ = 0;
};

}  // namespace kervo
