#pragma once
// Owns records in fixed chunks, so that their addresses never change and links
// between them can be plain pointers. Destruction frees chunk by chunk: no
// recursion, however long the lists that run through the records.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace kervo {

template <typename T, std::size_t ChunkSize = 4096>
class Arena {
public:
    Arena() = default;
    Arena(Arena&& other) noexcept
        : chunks_(std::move(other.chunks_)),
          next_(std::exchange(other.next_, nullptr)),
          end_(std::exchange(other.end_, nullptr)) {
        other.chunks_.clear();
    }
    Arena& operator=(Arena&& other) noexcept {
        if (this != &other) {
            chunks_ = std::move(other.chunks_);
            other.chunks_.clear();
            next_ = std::exchange(other.next_, nullptr);
            end_ = std::exchange(other.end_, nullptr);
        }
        return *this;
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // A new value-initialised record; throws std::bad_alloc when memory runs out.
    T* make() {
        if (next_ == end_) add_chunk();
        return next_++;
    }

    std::size_t size() const {
        if (chunks_.empty()) return 0;
        return (chunks_.size() - 1) * ChunkSize + static_cast<std::size_t>(next_ - chunks_.back().get());
    }

private:
    void add_chunk() {
        chunks_.reserve(chunks_.size() + 1);  // so that push_back below cannot throw and leak
        std::unique_ptr<T[]> chunk = std::make_unique<T[]>(ChunkSize);
        next_ = chunk.get();
        end_ = next_ + ChunkSize;
        chunks_.push_back(std::move(chunk));
    }

    std::vector<std::unique_ptr<T[]>> chunks_;
    T* next_ = nullptr;  // the next free record of the last chunk
    T* end_ = nullptr;
};

}  // namespace kervo
