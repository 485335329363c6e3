#pragma once
// A channel policy for songs with more voices than channels: when notes find
// no free channel, the notes that matter least give way.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kervo {

// What one module channel plays as a row's notes arrive.
struct ChannelVoice {
    bool sounding = false;     // its note sounds on through this row
    bool melodic = true;       // the note is no drum note
    int key = 0;               // MIDI key of the note
    int volume = 0;            // its module volume, 1..64
    uint32_t age_rows = 0;     // rows since it started; 0 for a note of this row
    bool arrived_now = false;  // a drum note of this row stays heard like an arriving one
    int last_midi_channel = -1;  // of the last note the channel played; -1 for none
    int last_slot = -1;
    uint32_t free_since = 0;   // the song row in which its last note ended
    // Not sounding, but its last note is in its release: taken only once no
    // silent channel is left, below every sounding note, the quietest first.
    bool tail = false;
    double tail_db = 0;  // how loud the tail plays now, decibels below full volume
    // Where its pan stands as players have it (timeline/pan.h), kAnyPan where
    // the next note's own pan costs no effect (MTM: a channel's first note
    // sets the header's), -1 where the choice need not look (no `pan`, or
    // no tails).
    static constexpr int kAnyPan = -2;
    int pan = -1;
};

struct ArrivingNote {
    bool melodic = true;
    int key = 0;
    int volume = 0;
    int midi_channel = 0;
    int slot = 0;
    int pan = -1;  // where its first row puts its channel's pan; -1 none
};

// Chooses the channels of a row's arriving notes; keeps its working space from
// row to row, so that a conversion allocates nothing per row: on music009 with
// the bundled kit the choice took 11.9 M instructions and a share of the
// 26 M that malloc and free took, and takes 8.4 M with none.
class SmartChannels {
public:
    // chosen[i]: the channel arrival i takes, or -1 (the rule below).
    // At most 32 voices; `chosen` holds one entry per arrival.
    void choose(std::span<const ChannelVoice> voices, std::span<const ArrivingNote> arrivals, std::span<int> chosen);

private:
    struct Claim {
        int protection = 0;  // kHighest, kDrum, kLowest or 0
        int weight = 0;      // volume less age, for unprotected notes
        int order = 0;       // later arrivals give way first among equals
        bool voice = false;  // a sounding note (index into voices), else an arrival
        std::size_t index = 0;
    };
    static bool gives_way_before(const Claim& a, const Claim& b);
    // Which claims give way needs only the first `to_give` of that order, not
    // the order itself: a selection of the to_give-th claim by a rank of one
    // number finds them, where sorting every claim of the row took 53 M of
    // the 303 M instructions of tracks64.mid with the four keywords (about
    // 100 notes arrive for 8 channels in its rows; counted with callgrind).
    // Calls give_way with each of them; false, having called nothing, where
    // the sort alone can tell (see there).
    template <typename GiveWay>
    bool give_way_by_selection(std::size_t to_give, GiveWay&& give_way);
    // Orders like gives_way_before; arrivals' orders lie below kOrderLimit.
    static constexpr std::size_t kOrderLimit = std::size_t{1} << 24;
    static uint64_t rank(const Claim& claim);
    std::vector<Claim> claims_;
    std::vector<uint64_t> ranks_;
    std::vector<uint8_t> placed_;  // bytes: a bit vector's assign and tests cost 6 M instructions on tracks64.mid
};

// The channel each arriving note takes, in their order, or -1 for a note that
// gives way itself. Free channels go first, preferring one whose last note had
// the same MIDI channel and sample, then the same MIDI channel, then (among
// those alike in that) one whose pan already stands where the note wants it,
// then the one free longest; tails after every silent channel, one whose pan
// stands first, then the quietest, and before any sounding note gives way. When notes are left over, the notes
// that matter least give way, sounding or arriving: never the highest or the
// lowest melodic note of all that would sound, nor a drum note of this row;
// of the others those that have sounded longest and play quietest first,
// later arrivals before earlier ones, and of sounding notes alike in all that
// the lower channel's. A sounding note that gives way loses its channel to an
// arriving one.
std::vector<int> choose_smart_channels(std::span<const ChannelVoice> voices, std::span<const ArrivingNote> arrivals);

}  // namespace kervo
