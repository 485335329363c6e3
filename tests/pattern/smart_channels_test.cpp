// The smartchan policy on its own: which channel a note takes, and which note
// gives way when there are too few.

#include "pattern/smart_channels.h"

#include <gtest/gtest.h>

#include <vector>

namespace kervo {
namespace {

ChannelVoice sounding(int key, int volume, uint32_t age, bool melodic = true) {
    ChannelVoice v;
    v.sounding = true;
    v.melodic = melodic;
    v.key = key;
    v.volume = volume;
    v.age_rows = age;
    return v;
}

ChannelVoice free_channel(int midi_channel, int slot, uint32_t since) {
    ChannelVoice v;
    v.last_midi_channel = midi_channel;
    v.last_slot = slot;
    v.free_since = since;
    return v;
}

ArrivingNote note(int key, int volume = 64, bool melodic = true, int midi_channel = 0, int slot = 0) {
    return ArrivingNote{melodic, key, volume, midi_channel, slot};
}

TEST(SmartChannels, FreeChannelsByWhatTheyPlayedLast) {
    const std::vector<ChannelVoice> voices = {free_channel(1, 0, 2), free_channel(0, 3, 5), free_channel(0, 0, 9),
                                              free_channel(2, 2, 1)};
    struct Case {
        ArrivingNote arriving;
        int channel;
    };
    const Case cases[] = {
        {note(60, 64, true, 0, 0), 2},  // same MIDI channel and sample
        {note(60, 64, true, 0, 7), 1},  // same MIDI channel, free longer than channel 3
        {note(60, 64, true, 5, 7), 3},  // nothing in common: the one free longest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        const std::vector<ArrivingNote> arriving = {c.arriving};
        EXPECT_EQ(choose_smart_channels(voices, arriving), std::vector<int>{c.channel});
    }
}

TEST(SmartChannels, TheNoteThatMattersLeastGivesWay) {
    struct Case {
        const char* name;
        std::vector<ChannelVoice> voices;
        std::vector<ArrivingNote> arriving;
        std::vector<int> chosen;
    };
    const Case cases[] = {
        {"the oldest inner note gives way",
         {sounding(36, 64, 8), sounding(60, 64, 8), sounding(64, 64, 2), sounding(84, 64, 1)},
         {note(67)},
         {1}},
        {"the quietest inner note gives way",
         {sounding(36, 64, 3), sounding(60, 64, 3), sounding(64, 20, 3), sounding(84, 64, 3)},
         {note(67)},
         {2}},
        {"never the highest or the lowest, however old and quiet",
         {sounding(36, 10, 50), sounding(60, 64, 1), sounding(84, 10, 50)},
         {note(67)},
         {1}},
        {"a new inner note gives way to louder ones",
         {sounding(36, 64, 1), sounding(60, 64, 0), sounding(84, 64, 1)},
         {note(67, 30)},
         {-1}},
        {"a new drum note is heard",
         {sounding(36, 64, 1), sounding(60, 64, 0), sounding(84, 64, 1)},
         {note(38, 30, false)},
         {1}},
        {"a new highest note takes the old highest one's place",
         {sounding(36, 64, 1), sounding(84, 64, 1)},
         {note(88)},
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_smart_channels(c.voices, c.arriving), c.chosen);
    }
}

}  // namespace
}  // namespace kervo
