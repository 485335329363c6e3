#include "pattern/smart_channels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace kervo {

namespace {

// One row of sounding counts as much as this much volume in the choice of the
// note that gives way: a note eight rows old at full volume weighs as little as
// a new note at volume 48.
constexpr int kVolumePerRow = 2;

// A note's claim to keep sounding; higher keeps. Protected notes outrank every
// other: the highest melodic note (the tune, as a rule) above a drum note of
// this row, above the lowest melodic note (the bass).
constexpr int kHighest = 3;
constexpr int kDrum = 2;
constexpr int kLowest = 1;

constexpr std::size_t kMostVoices = 32;

}  // namespace

bool SmartChannels::gives_way_before(const Claim& a, const Claim& b) {
    if (a.protection != b.protection) return a.protection < b.protection;
    if (a.weight != b.weight) return a.weight < b.weight;
    if (a.order != b.order) return a.order > b.order;
    // Sounding notes alike in all else: the lower channel first. std::sort
    // leaves equal elements in whatever order its library's algorithm makes,
    // and libstdc++ and libc++ make different ones, so without this the same
    // song came out as other modules from builds with either library.
    return a.index < b.index;
}

uint64_t SmartChannels::rank(const Claim& claim) {
    // Protection above weight above the later arrival: as gives_way_before
    // orders them, with equal ranks for sounding notes it tells apart only by
    // their channels.
    const auto weight = static_cast<uint32_t>(claim.weight) ^ 0x80000000u;  // signed order as unsigned
    const auto later = static_cast<uint32_t>(kOrderLimit - 1 - (claim.order + 1));
    return (uint64_t{static_cast<uint8_t>(claim.protection)} << 56) | (uint64_t{weight} << 24) | later;
}

template <typename GiveWay>
bool SmartChannels::give_way_by_selection(std::size_t to_give, GiveWay&& give_way) {
    const std::vector<Claim>& claims = claims_;
    if (claims.size() + 1 >= kOrderLimit) return false;
    std::vector<uint64_t>& ranks = ranks_;
    ranks.resize(claims.size());
    for (std::size_t k = 0; k < claims.size(); ++k) ranks[k] = rank(claims[k]);
    std::nth_element(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(to_give - 1), ranks.end());
    const uint64_t last = ranks[to_give - 1];
    // Sounding notes of equal rank, some giving way and some not: their
    // channels decide, which the rank leaves out, so the sort does.
    for (std::size_t k = to_give; k < ranks.size(); ++k)
        if (ranks[k] == last) return false;
    for (const Claim& claim : claims)
        if (rank(claim) <= last) give_way(claim);
    return true;
}

std::vector<int> choose_smart_channels(std::span<const ChannelVoice> voices, std::span<const ArrivingNote> arrivals) {
    std::vector<int> chosen(arrivals.size(), -1);
    SmartChannels().choose(voices, arrivals, chosen);
    return chosen;
}

void SmartChannels::choose(std::span<const ChannelVoice> voices, std::span<const ArrivingNote> arrivals,
                           std::span<int> chosen) {
    if (voices.size() > kMostVoices) voices = voices.first(kMostVoices);
    std::fill(chosen.begin(), chosen.end(), -1);
    std::array<bool, kMostVoices> free{};
    std::size_t free_count = 0;
    for (std::size_t c = 0; c < voices.size(); ++c) {
        free[c] = !voices[c].sounding;
        if (free[c]) ++free_count;
    }
    std::vector<uint8_t>& placed = placed_;
    placed.assign(arrivals.size(), 1);

    if (arrivals.size() > free_count) {
        int highest = std::numeric_limits<int>::min();
        int lowest = std::numeric_limits<int>::max();
        const auto note_key = [&](bool melodic, int key) {
            if (!melodic) return;
            highest = std::max(highest, key);
            lowest = std::min(lowest, key);
        };
        for (const ChannelVoice& v : voices)
            if (v.sounding) note_key(v.melodic, v.key);
        for (const ArrivingNote& a : arrivals) note_key(a.melodic, a.key);
        const auto protection = [&](bool melodic, int key, bool now) {
            if (melodic && key == highest) return kHighest;
            if (!melodic && now) return kDrum;
            if (melodic && key == lowest) return kLowest;
            return 0;
        };

        std::vector<Claim>& claims = claims_;
        claims.clear();
        for (std::size_t c = 0; c < voices.size(); ++c) {
            const ChannelVoice& v = voices[c];
            if (!v.sounding) continue;
            claims.push_back(Claim{protection(v.melodic, v.key, v.arrived_now),
                                   v.volume - kVolumePerRow * static_cast<int>(std::min<uint32_t>(v.age_rows, 1000)),
                                   -1, true, c});
        }
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            const ArrivingNote& a = arrivals[i];
            claims.push_back(Claim{protection(a.melodic, a.key, true), a.volume, static_cast<int>(i), false, i});
        }
        const auto give_way = [&](const Claim& claim) {
            if (claim.voice) {
                free[claim.index] = true;
            } else {
                placed[claim.index] = 0;
            }
        };
        const std::size_t to_give = arrivals.size() - free_count;
        if (!give_way_by_selection(to_give, give_way)) {
            std::sort(claims.begin(), claims.end(), gives_way_before);
            for (std::size_t k = 0; k < to_give; ++k) give_way(claims[k]);
        }
    }

    // The arrivals that stay, each to the free channel it suits best. The
    // free channels as bits, visited in order, and stopping once none is
    // left: where every arrival looked at every channel, large.mid with the
    // four music keywords took 420.5 M instructions instead of 419.5 M
    // (counted with callgrind).
    uint32_t free_mask = 0;
    uint32_t tail_mask = 0;
    std::array<uint32_t, kMostVoices> since{};
    for (std::size_t c = 0; c < voices.size(); ++c) {
        if (!free[c]) continue;
        free_mask |= uint32_t{1} << c;
        if (voices[c].tail && !voices[c].sounding) tail_mask |= uint32_t{1} << c;
        // A channel freed by a note that gave way in this row counts as free now.
        since[c] = voices[c].sounding ? std::numeric_limits<uint32_t>::max() : voices[c].free_since;
    }
    for (std::size_t i = 0; i < arrivals.size() && free_mask != 0; ++i) {
        if (!placed[i]) continue;
        const ArrivingNote& a = arrivals[i];
        int best = -1;
        const uint32_t silent_mask = free_mask & ~tail_mask;
        if (silent_mask != 0) {
            int best_rank = 0;
            uint32_t best_since = 0;
            for (uint32_t left = silent_mask; left != 0; left &= left - 1) {
                const auto c = static_cast<std::size_t>(std::countr_zero(left));
                const ChannelVoice& v = voices[c];
                // A channel whose pan stands where the note wants it spares
                // the pan effect that would take the note's volume from its
                // first row (MOD, MTM: one effect column).
                const bool pan_stands = a.pan >= 0 && (v.pan == a.pan || v.pan == ChannelVoice::kAnyPan);
                const int midi_rank = v.last_midi_channel == a.midi_channel ? (v.last_slot == a.slot ? 2 : 1) : 0;
                const int rank = 2 * midi_rank + (pan_stands ? 1 : 0);
                if (best < 0 || rank > best_rank || (rank == best_rank && since[c] < best_since)) {
                    best = static_cast<int>(c);
                    best_rank = rank;
                    best_since = since[c];
                }
            }
        } else {
            // A tail whose pan stands where the note wants it goes before a
            // quieter one: otherwise the note's pan effect takes its volume
            // from its first row, its loudest, while the tail it spares is
            // already fading. On the planetblupi songs (MOD, TimGM6mb kit, 8
            // channels, first minute) the loudness error falls from 5.07 dB
            // mean, 11.52 at the 90th percentile, to 4.65 and 10.96.
            double quietest_db = 0;
            bool best_pan = false;
            for (uint32_t left = tail_mask; left != 0; left &= left - 1) {
                const int c = std::countr_zero(left);
                const ChannelVoice& v = voices[static_cast<std::size_t>(c)];
                const bool pan_stands = a.pan >= 0 && (v.pan == a.pan || v.pan == ChannelVoice::kAnyPan);
                if (best < 0 || (pan_stands && !best_pan) || (pan_stands == best_pan && v.tail_db < quietest_db)) {
                    best = c;
                    quietest_db = v.tail_db;
                    best_pan = pan_stands;
                }
            }
        }
        chosen[i] = best;
        free_mask &= ~(uint32_t{1} << best);
        tail_mask &= ~(uint32_t{1} << best);
    }
}

}  // namespace kervo
