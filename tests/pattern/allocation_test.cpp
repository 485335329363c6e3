// Generating patterns allocates nothing per row or per note: the allocations
// made while a long, busy song is generated are no more than for one pattern of it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>

#include "pattern/generator.h"

namespace {
// Replaces the global allocation functions with counting ones, then reads the counter before and
// after generate_patterns for a tiny timeline and a huge one. Only the difference between two
// readings is used, so allocations made elsewhere in the program do not matter.
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// Memory now comes from malloc, so every form of delete has to hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kervo {
namespace {

// Counts the patterns and keeps nothing, so that the sink itself allocates nothing.
class CountingSink : public PatternSink {
public:
    uint64_t patterns = 0;
    void put_pattern(const Pattern&) override { ++patterns; }
};

void add_row(Timeline& timeline, TimelineRow*& last, uint32_t time, int notes) {
    TimelineRow* row = timeline.new_row();
    row->time = time;
    if (last == nullptr) timeline.first = row; else last->next = row;
    last = row;
    for (int i = 0; i < notes; ++i) {
        NoteEvent* e = timeline.add_event(row);
        // Pitches stay within 48 to 83: time 40 and i 5 give 48 + 45 % 36 = 57.
        e->note = static_cast<int16_t>(48 + (time + i) % 36);
        e->program = static_cast<int8_t>(i % 4);
        e->velocity = static_cast<uint8_t>(20 + i * 10);
        e->duration = 1 + (time * 7 + i) % 40;
    }
    if (time % 16 == 0) {
        NoteEvent* tempo = timeline.add_event(row);
        tempo->note = kTempoEvent;
        tempo->duration = 100 + time % 900;
    }
}

long allocations_while_writing(uint32_t rows, int notes_per_row) {
    Timeline timeline;
    timeline.default_tempo = 480;
    TimelineRow* last = nullptr;
    for (uint32_t t = 0; t < rows; ++t) add_row(timeline, last, t, notes_per_row);
    // The end row repeats the last row's time; rows must be at least 1, or rows - 1 wraps.
    add_row(timeline, last, rows - 1, 0);
    SlotTable slots;
    for (auto& slot : slots.slots) slot.default_volume = 64;
    RunSettings settings;
    settings.maxchan = 8;
    std::ostringstream out, err;
    const Console console{out, err, "kervo"};
    CountingSink sink;

    const long before = allocations.load();
    const uint16_t patterns = generate_patterns(timeline, slots, settings, kMaxPatterns, sink, console);
    // Taken before the expectation below, whose own allocations must not count.
    const long made = allocations.load() - before;
    EXPECT_EQ(sink.patterns, patterns);
    return made;
}

// Against one pattern of the same song, which loses notes for want of a
// channel too: the warning that counts them is made once.
TEST(GeneratePatterns, AllocatesNothingPerRowOrNote) {
    const long one_pattern = allocations_while_writing(64, 6);
    const long busy_song = allocations_while_writing(64 * 100, 6);
    EXPECT_LE(busy_song, one_pattern);
}

}  // namespace
}  // namespace kervo
