#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "timeline/arena.h"
#include "timeline/timeline.h"

namespace kervo {
namespace {

TEST(Timeline, AddEventPutsTheNewestFirst) {
    Timeline timeline;
    TimelineRow* row = timeline.new_row();
    NoteEvent* a = timeline.add_event(row);
    a->note = 1;
    NoteEvent* b = timeline.add_event(row);
    b->note = 2;
    ASSERT_EQ(row->events, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(timeline.event_count(), 2u);
}

TEST(Timeline, RecordsKeepTheirAddressesAndLongListsDestroyFlat) {
    auto timeline = std::make_unique<Timeline>();
    TimelineRow* previous = nullptr;
    TimelineRow* first = nullptr;
    for (uint32_t i = 0; i < 2'000'000; ++i) {
        TimelineRow* row = timeline->new_row();
        row->time = i;
        if (previous != nullptr) previous->next = row; else first = row;
        previous = row;
    }
    uint32_t expected = 0;
    for (TimelineRow* row = first; row != nullptr; row = row->next) ASSERT_EQ(row->time, expected++);
    EXPECT_EQ(expected, 2'000'000u);
    timeline.reset();  // must not recurse along the list
}

// A small first chunk, then huge-page sized ones: records must come out zeroed in
// every chunk (malloc hands out dirty memory), the count must add up across
// chunk boundaries, and a move must carry the records along.
TEST(Arena, RecordsStartZeroedAndAreCountedAcrossChunks) {
    Arena<NoteEvent> arena;
    std::vector<NoteEvent*> made;
    constexpr std::size_t kCount = 600'000;  // well past the first largest chunk
    for (std::size_t i = 0; i < kCount; ++i) {
        NoteEvent* event = arena.make();
        ASSERT_EQ(event->duration, 0u) << i;
        ASSERT_EQ(event->note, 0) << i;
        ASSERT_EQ(event->program, 0) << i;
        ASSERT_EQ(event->velocity, 0u) << i;
        ASSERT_EQ(event->next, nullptr) << i;
        event->duration = static_cast<uint32_t>(i);
        event->next = event;  // dirty the record, as a reused chunk would be
        made.push_back(event);
        ASSERT_EQ(arena.size(), i + 1);
    }
    Arena<NoteEvent> moved(std::move(arena));
    EXPECT_EQ(arena.size(), 0u);
    EXPECT_EQ(moved.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(made[i]->duration, i);
    Arena<NoteEvent> assigned;
    assigned.make();
    assigned = std::move(moved);
    EXPECT_EQ(assigned.size(), kCount);
    EXPECT_EQ(made.back()->duration, kCount - 1);
}

// Records given back are handed out again before any new one, so that notes
// that come and go a million times take the memory of the few alive at once.
TEST(RecyclingArena, GivenBackRecordsComeFirst) {
    struct Record {
        int value = 0;
        Record* next = nullptr;
    };
    RecyclingArena<Record> records;
    Record* const first = records.make();
    Record* const second = records.make();
    for (int i = 0; i < 1'000'000; ++i) {
        records.give_back(first);
        records.give_back(second);
        ASSERT_EQ(records.make(), second);
        ASSERT_EQ(records.make(), first);
    }
    Record* const third = records.make();  // none given back: a new one
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
}

}  // namespace
}  // namespace kervo
