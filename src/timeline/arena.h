#pragma once
// Owns records in chunks, so that their addresses never change and links
// between them can be plain pointers. Destruction frees chunk by chunk: no
// recursion, however long the lists that run through the records.
//
// A small first chunk keeps a small song small; every chunk after it has the
// largest size, aligned to it and offered to the kernel as huge pages where it
// has them, so that a large song takes one page fault per 2 MiB instead of one
// per 4 KiB. Chunks growing by doubling in between cost a large song some 650
// small page faults, about 1.5 ms, against at most one 2 MiB chunk's worth of
// memory more for a song of middling size.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/platform.h"

namespace kervo {

template <typename T>
class Arena {
    // Records are dropped with their chunk, never destroyed one by one.
    static_assert(std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= alignof(std::max_align_t));

public:
    static constexpr std::size_t kFirstChunkBytes = std::size_t{64} << 10;
    static constexpr std::size_t kLargestChunkBytes = std::size_t{2} << 20;

    Arena() = default;
    Arena(Arena&& other) noexcept
        : chunks_(std::move(other.chunks_)),
          next_(std::exchange(other.next_, nullptr)),
          end_(std::exchange(other.end_, nullptr)),
          before_last_(std::exchange(other.before_last_, 0)) {
        other.chunks_.clear();
    }
    Arena& operator=(Arena&& other) noexcept {
        if (this != &other) {
            release();
            chunks_ = std::move(other.chunks_);
            other.chunks_.clear();
            next_ = std::exchange(other.next_, nullptr);
            end_ = std::exchange(other.end_, nullptr);
            before_last_ = std::exchange(other.before_last_, 0);
        }
        return *this;
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { release(); }

    // A new value-initialised record; throws std::bad_alloc when memory runs out.
    // Records are initialised as they are handed out, so that the untouched
    // rest of the last chunk costs no resident memory.
    T* make() {
        if (next_ == end_) add_chunk();
        return ::new (static_cast<void*>(next_++)) T();
    }

    std::size_t size() const {
        if (chunks_.empty()) return 0;
        return before_last_ + static_cast<std::size_t>(next_ - chunks_.back());
    }

private:

    static constexpr std::size_t kFirstChunkRecords =
        kFirstChunkBytes / sizeof(T) > 0 ? kFirstChunkBytes / sizeof(T) : 1;
    static constexpr std::size_t kLargestChunkRecords =
        kLargestChunkBytes / sizeof(T) > kFirstChunkRecords ? kLargestChunkBytes / sizeof(T)
                                                             : kFirstChunkRecords;

    void add_chunk() {
        chunks_.reserve(chunks_.size() + 1);  // so that push_back below cannot throw and leak
        const std::size_t count = chunks_.empty() ? kFirstChunkRecords : kLargestChunkRecords;
        void* memory = nullptr;
        if (!chunks_.empty()) {
            // The size a multiple of the alignment: the largest chunk fills
            // it exactly or leaves a tail unused.
            memory = platform::allocate_aligned(kLargestChunkBytes, kLargestChunkBytes);
        } else {
            memory = std::malloc(count * sizeof(T));
        }
        if (memory == nullptr) throw std::bad_alloc();
        if (!chunks_.empty()) before_last_ += static_cast<std::size_t>(next_ - chunks_.back());
        next_ = static_cast<T*>(memory);
        end_ = next_ + count;
        chunks_.push_back(next_);
    }

    void release() noexcept {
        // The first chunk is the small one from malloc.
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            if (i == 0) {
                std::free(chunks_[i]);
            } else {
                platform::free_aligned(chunks_[i]);
            }
        }
        chunks_.clear();
        next_ = end_ = nullptr;
        before_last_ = 0;
    }

    std::vector<T*> chunks_;
    T* next_ = nullptr;  // the next free record of the last chunk
    T* end_ = nullptr;
    std::size_t before_last_ = 0;  // records handed out from the chunks before the last
};

// An arena whose records can be given back, to be handed out again before any
// new one: for records that come and go during a conversion (the MIDI
// reader's notes waiting for their note-off), so that the memory they take
// follows the records alive at once rather than all ever made. Without it
// tracks64.mid (64 tracks, drums on several) peaks at 17.7 MB instead of
// 9.6 MB. A record given back is linked through its own `next` member, and one
// handed out again keeps the values it had: the caller sets every field.
template <typename T>
class RecyclingArena {
public:
    T* make() {
        if (free_ == nullptr) return records_.make();
        T* record = free_;
        free_ = record->next;
        return record;
    }
    void give_back(T* record) {
        record->next = free_;
        free_ = record;
    }

private:
    Arena<T> records_;
    T* free_ = nullptr;
};

}  // namespace kervo
