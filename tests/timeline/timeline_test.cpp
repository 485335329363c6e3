#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kervo
