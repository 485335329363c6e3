// The smartchan policy on its own: which channel a note takes, and which note
// gives way when there are too few.

#include "pattern/smart_channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

namespace kervo {
namespace {

// Builds a busy channel. The fields for what it played last and since when it is free keep their
// defaults, so these voices are weighed by key, volume, age and melodic alone unless a test sets
// more.
ChannelVoice sounding(int key, int volume, uint32_t age, bool melodic = true) {
    ChannelVoice v;
    v.sounding = true;
    v.melodic = melodic;
    v.key = key;
    v.volume = volume;
    v.age_rows = age;
    return v;
}

// Builds a channel open to any note. `sounding` is left at its default, and `since` is a point in
// time, not a duration: the smaller it is, the longer the channel has been free.
ChannelVoice free_channel(int midi_channel, int slot, uint32_t since) {
    ChannelVoice v;
    v.last_midi_channel = midi_channel;
    v.last_slot = slot;
    v.free_since = since;
    return v;
}

// The parameters stand in another order than the fields: `melodic` comes third here but first in
// ArrivingNote, so that most calls can name the key alone.
ArrivingNote note(int key, int volume = 64, bool melodic = true, int midi_channel = 0, int slot = 0) {
    return ArrivingNote{melodic, key, volume, midi_channel, slot};
}

template <typename T>
T panned(T t, int pan) {
    t.pan = pan;
    return t;
}

TEST(SmartChannels, FreeChannelsByWhatTheyPlayedLast) {
    // The channel that matches both MIDI channel and sample is index 2, free since 9 and so the
    // latest of all. The first case passes only if the match outweighs the time spent free.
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

// A channel whose note is in its release is taken only once no silent
// channel is left, whatever it played last, the quietest tail first; and it
// goes before any sounding note gives way, however weak that note is.
TEST(SmartChannels, TailsComeAfterSilentChannelsAndBeforeSoundingNotes) {
    const auto tail = [](double db) {
        ChannelVoice v = free_channel(0, 0, 0);
        v.tail = true;
        v.tail_db = db;
        return v;
    };
    struct Case {
        const char* name;
        std::vector<ChannelVoice> voices;
        std::vector<ArrivingNote> arriving;
        std::vector<int> chosen;
    };
    const Case cases[] = {
        {"silent first", {tail(-30), free_channel(5, 7, 9)}, {note(60, 64, true, 0, 0)}, {1}},
        {"quietest tail", {tail(-10), tail(-30), tail(-20)}, {note(60), note(62)}, {1, 2}},
        {"tail before a weak old note", {sounding(60, 1, 900), tail(0)}, {note(62)}, {1}},
        // Two arrive for one tail: the tail's channel goes, and the weak old
        // note gives way (the lowest and highest are kept); the channel it
        // leaves is handed out with the silent ones, as without tails.
        {"then the sounding notes",
         {sounding(60, 64, 0), sounding(61, 8, 500), sounding(80, 64, 0), tail(0)},
         {note(63), note(64)},
         {1, 3}},
        // With pans to keep (MOD, MTM with `pan`): a tail whose pan stands
        // where the note wants it goes before a quieter one, and the
        // quietest of those first; a silent channel's pan only tells apart
        // channels alike in what they played last, and an MTM channel no
        // note has played on stands anywhere.
        {"tail whose pan stands", {panned(tail(-30), 0), panned(tail(-10), 255), panned(tail(-5), 255)},
         {panned(note(60), 255)}, {1}},
        {"no tail's pan stands", {panned(tail(-30), 0), panned(tail(-10), 17)}, {panned(note(60), 255)}, {0}},
        {"silent channels alike",
         {panned(free_channel(5, 7, 1), 0), panned(free_channel(5, 7, 9), 255), panned(free_channel(0, 0, 9), 0)},
         {panned(note(60, 64, true, 4, 0), 255), panned(note(62, 64, true, 0, 0), 255)},
         {1, 2}},
        {"unused MTM channel",
         {panned(free_channel(5, 7, 1), 0), panned(free_channel(-1, -1, 9), ChannelVoice::kAnyPan)},
         {panned(note(60, 64, true, 4, 0), 255)},
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_smart_channels(c.voices, c.arriving), c.chosen);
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
        {"of sounding notes alike, the lower channels give way",
         [] {
             std::vector<ChannelVoice> many(20, sounding(60, 64, 5));
             many.front() = sounding(36, 64, 5);
             many.back() = sounding(84, 64, 5);
             return many;
         }(),
         {note(62), note(62), note(62)},
         {1, 2, 3}},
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

// The policy as it was first built, sorting every claim of the row (the
// choice now selects the notes that give way without a sort).
std::vector<int> chosen_by_sorting(const std::vector<ChannelVoice>& voices, const std::vector<ArrivingNote>& arrivals) {
    struct Claim {
        int protection, weight, order;
        bool voice;
        std::size_t index;
        std::size_t position = 0;  // in the list below
    };
    std::vector<bool> free(voices.size());
    std::size_t free_count = 0;
    for (std::size_t c = 0; c < voices.size(); ++c) free_count += (free[c] = !voices[c].sounding) ? 1 : 0;
    std::vector<bool> placed(arrivals.size(), true);
    if (arrivals.size() > free_count) {
        int highest = std::numeric_limits<int>::min();
        int lowest = std::numeric_limits<int>::max();
        const auto note_key = [&](int key) {
            highest = std::max(highest, key);
            lowest = std::min(lowest, key);
        };
        for (const ChannelVoice& v : voices)
            if (v.sounding && v.melodic) note_key(v.key);
        for (const ArrivingNote& a : arrivals)
            if (a.melodic) note_key(a.key);
        const auto protection = [&](bool melodic, int key, bool now) {
            return melodic && key == highest ? 3 : !melodic && now ? 2 : melodic && key == lowest ? 1 : 0;
        };
        std::vector<Claim> claims;
        for (std::size_t c = 0; c < voices.size(); ++c) {
            const ChannelVoice& v = voices[c];
            if (v.sounding)
                claims.push_back({protection(v.melodic, v.key, v.arrived_now),
                                  v.volume - 2 * static_cast<int>(std::min<uint32_t>(v.age_rows, 1000)), -1, true, c});
        }
        for (std::size_t i = 0; i < arrivals.size(); ++i)
            claims.push_back({protection(arrivals[i].melodic, arrivals[i].key, true), arrivals[i].volume,
                              static_cast<int>(i), false, i});
        // Equals keep their places in the list, where claims stand in channel
        // order, then in arrival order: sounding notes alike in all else give
        // way from the lowest channel up. (A sort by place rather than
        // std::stable_sort, whose buffer in GCC 12's library AddressSanitizer
        // takes for a mismatched free.)
        for (std::size_t k = 0; k < claims.size(); ++k) claims[k].position = k;
        std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
            if (a.protection != b.protection) return a.protection < b.protection;
            if (a.weight != b.weight) return a.weight < b.weight;
            if (a.order != b.order) return a.order > b.order;
            return a.position < b.position;
        });
        for (std::size_t k = 0; k < arrivals.size() - free_count; ++k) {
            if (claims[k].voice) free[claims[k].index] = true;
            else placed[claims[k].index] = false;
        }
    }
    std::vector<int> chosen(arrivals.size(), -1);
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        if (!placed[i]) continue;
        int best = -1;
        int best_rank = 0;
        uint32_t best_since = 0;
        for (std::size_t c = 0; c < voices.size(); ++c) {
            if (!free[c]) continue;
            const ChannelVoice& v = voices[c];
            const bool same_channel = v.last_midi_channel == arrivals[i].midi_channel;
            const int rank = same_channel ? (v.last_slot == arrivals[i].slot ? 2 : 1) : 0;
            const uint32_t since = v.sounding ? std::numeric_limits<uint32_t>::max() : v.free_since;
            if (best < 0 || rank > best_rank || (rank == best_rank && since < best_since)) {
                best = static_cast<int>(c);
                best_rank = rank;
                best_since = since;
            }
        }
        chosen[i] = best;
        if (best >= 0) free[static_cast<std::size_t>(best)] = false;
    }
    return chosen;
}

// Rows of few keys, volumes and ages, so that sounding notes tie often, also
// where some of a tied group give way and some stay, and rows of more than 16
// claims, where libstdc++'s std::sort stops being an insertion sort and would
// leave ties in an order of its own (and libc++'s in another).
TEST(SmartChannels, ChoosesAsSortingEveryClaimDid) {
    std::mt19937 random(22);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // One object serves all rounds, so anything left over from an earlier row would show as a
    // difference.
    SmartChannels smart;
    for (int round = 0; round < 4000; ++round) {
        std::vector<ChannelVoice> voices(static_cast<std::size_t>(pick(1, 32)));
        for (ChannelVoice& v : voices) {
            if (pick(0, 4) == 0) {
                v = free_channel(pick(0, 3), pick(0, 3), static_cast<uint32_t>(pick(0, 5)));
            } else {
                v = sounding(60 + pick(0, 3), 16 * pick(1, 4), static_cast<uint32_t>(pick(0, 3)), pick(0, 5) != 0);
            }
            // Set on free channels too, where it has no effect. A last MIDI channel of -1 matches
            // no arrival, since theirs run from 0 to 3.
            v.arrived_now = pick(0, 3) == 0;
            v.last_midi_channel = pick(-1, 3);
            v.last_slot = pick(0, 3);
        }
        // Even rounds have up to 12 arrivals, odd ones up to 120, far more than 32 channels can
        // take. The arriving keys 58 to 64 reach past the sounding 60 to 63 on both sides, so
        // either outer key may change hands.
        std::vector<ArrivingNote> arrivals(static_cast<std::size_t>(pick(0, round % 2 == 0 ? 12 : 120)));
        for (ArrivingNote& a : arrivals)
            a = note(58 + pick(0, 6), 16 * pick(1, 4), pick(0, 5) != 0, pick(0, 3), pick(0, 3));
        std::vector<int> chosen(arrivals.size());
        smart.choose(voices, arrivals, chosen);
        ASSERT_EQ(chosen, chosen_by_sorting(voices, arrivals)) << "round " << round;
    }
}

}  // namespace
}  // namespace kervo
