#pragma once
// What a MIDI file plays besides the rows of its notes: every note-on and
// note-off with its channel and exact tick, and the controllers that shape how
// the notes sound. The conversions that follow a song more closely than its
// rows (the sustain pedal, channel volume and expression, note delays, the
// channel policy) read it; the MIDI reader records it only when one of them is
// asked for, so that a plain conversion costs nothing more.

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kervo {

struct NoteEvent;

// Controllers that the log keeps; every other one changes nothing we convert.
constexpr uint8_t kControllerVolume = 7;
constexpr uint8_t kControllerExpression = 11;
constexpr uint8_t kControllerSustain = 64;
constexpr uint8_t kControllerResetAll = 121;
// With `pan` and `bend`: where a channel places its notes and how far its
// wheel bends them (registered parameter 0 is the wheel's range).
constexpr uint8_t kControllerDataEntry = 6;           // the chosen parameter's value, coarse
constexpr uint8_t kControllerPan = 10;
constexpr uint8_t kControllerDataEntryFine = 38;      // its value, fine
constexpr uint8_t kControllerParameterFine = 100;     // registered parameter number, low 7 bits
constexpr uint8_t kControllerParameterCoarse = 101;   // its high 7 bits
// With `vibrato`: the modulation wheel, how deep a channel's notes vibrate.
constexpr uint8_t kControllerModulation = 1;

struct PerformanceEvent {
    // kWheel: the pitch wheel, `number` its low 7 bits and `value` its high 7.
    enum class Kind : uint8_t { kNoteOn, kNoteOff, kControl, kWheel };
    uint32_t tick = 0;      // MIDI ticks from the start of the song
    uint32_t row_tick = 0;  // the time, in ticks, of the row whose window holds `tick`
    // Note-on: the note's event, which stays in no row when the note never
    // ends. Note-off: the event of the note it ended. Control: null.
    NoteEvent* note = nullptr;
    Kind kind = Kind::kControl;
    uint8_t channel = 0;  // MIDI channel 0..15
    uint8_t number = 0;   // the key (drum key on the drum channel), or the controller
    uint8_t value = 0;    // the note-on's velocity, or the controller's value
    uint32_t id = 0;      // of a note-on or note-off: the note's NoteEvent::id
};

// In the order the MIDI reader met them: by tick, and within a tick by track
// and then as the track holds them. Kept in chunks of a fixed size, so that a
// long log is never copied to grow and takes no more memory than its entries
// and one part-filled chunk.
class PerformanceLog {
public:
    static constexpr std::size_t kChunkBits = 15;
    static constexpr std::size_t kChunkEntries = std::size_t{1} << kChunkBits;

    PerformanceLog() = default;
    PerformanceLog(PerformanceLog&& other) noexcept
        : chunks_(std::exchange(other.chunks_, {})), size_(std::exchange(other.size_, 0)),
          next_(std::exchange(other.next_, nullptr)), chunk_end_(std::exchange(other.chunk_end_, nullptr)) {}
    PerformanceLog& operator=(PerformanceLog&& other) noexcept {
        if (this != &other) {
            clear();
            chunks_ = std::exchange(other.chunks_, {});
            size_ = std::exchange(other.size_, 0);
            next_ = std::exchange(other.next_, nullptr);
            chunk_end_ = std::exchange(other.chunk_end_, nullptr);
        }
        return *this;
    }
    ~PerformanceLog() { clear(); }

    // Entries are constructed as they come, so that the untouched rest of the
    // last chunk costs no resident memory. The place of the next one is kept,
    // not worked out from the count: large.mid with the four music keywords
    // took 426 M instructions instead of 434 M (counted with callgrind).
    void push_back(const PerformanceEvent& entry) {
        if (next_ == chunk_end_) add_chunk();
        ::new (static_cast<void*>(next_++)) PerformanceEvent(entry);
        ++size_;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const PerformanceEvent& operator[](std::size_t i) const { return chunks_[i >> kChunkBits][i & (kChunkEntries - 1)]; }
    void clear() {
        for (PerformanceEvent* chunk : chunks_) ::operator delete(chunk);
        chunks_.clear();
        size_ = 0;
        next_ = nullptr;
        chunk_end_ = nullptr;
    }

    // In order, one entry at a time.
    class Iterator {
    public:
        Iterator(const PerformanceLog& log, std::size_t index) : log_(&log), index_(index) {}
        const PerformanceEvent& operator*() const { return (*log_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        const PerformanceLog* log_;
        std::size_t index_;
    };
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, size_); }

    // Every entry in order, chunk by chunk: faster than the iterator.
    template <typename Visit>
    void for_each(Visit&& visit) const {
        std::size_t left = size_;
        for (const PerformanceEvent* chunk : chunks_) {
            const std::size_t count = left < kChunkEntries ? left : kChunkEntries;
            for (std::size_t i = 0; i < count; ++i) visit(chunk[i]);
            left -= count;
        }
    }

private:
    static_assert(std::is_trivially_destructible_v<PerformanceEvent>);
    // Out of line: folded into the reader's loop, it took 2.6 M instructions
    // more on large.mid with the four music keywords.
    [[gnu::noinline]] void add_chunk() {
        chunks_.reserve(chunks_.size() + 1);  // so that push_back below cannot throw and leak
        chunks_.push_back(static_cast<PerformanceEvent*>(::operator new(kChunkEntries * sizeof(PerformanceEvent))));
        next_ = chunks_.back();
        chunk_end_ = next_ + kChunkEntries;
    }
    std::vector<PerformanceEvent*> chunks_;
    std::size_t size_ = 0;
    PerformanceEvent* next_ = nullptr;       // where the next entry goes, in the last chunk
    PerformanceEvent* chunk_end_ = nullptr;  // the end of the last chunk
};

// General MIDI's reset values of the controllers that scale a note's loudness.
constexpr uint8_t kResetVolume = 100;
constexpr uint8_t kResetExpression = 127;

// A value of 0..127 as a factor of amplitude: General MIDI's square-law curve,
// (v / 127)^2, worked out once for every value. Bytes above 127 count as 127:
// the table holds every byte, so that a look-up needs no test (large.mid with
// the four music keywords took 435 M instructions instead of 440 M with one,
// counted with callgrind).
inline constexpr std::array<double, 256> kGainCurve = [] {
    std::array<double, 256> curve{};
    for (int value = 0; value < 256; ++value) {
        const double v = (value < 127 ? value : 127) / 127.0;
        curve[static_cast<std::size_t>(value)] = v * v;
    }
    return curve;
}();
inline double gain_curve(uint8_t value) { return kGainCurve[value]; }

// Controllers 7 and 11 of the 16 MIDI channels, as General MIDI has them
// scale every note of a channel: the reader, the song past the module and the
// analysis follow them by this one rule.
class ChannelLoudness {
public:
    ChannelLoudness() {
        volume_.fill(kResetVolume);
        expression_.fill(kResetExpression);
    }
    // Controller 7 or 11, or Reset All Controllers (121), which brings 11 back
    // to 127 and keeps 7; false, changing nothing, for any other controller.
    bool controller(unsigned channel, uint8_t number, uint8_t value) {
        switch (number) {
        case kControllerVolume: volume_[channel] = value; return true;
        case kControllerExpression: expression_[channel] = value; return true;
        case kControllerResetAll: expression_[channel] = kResetExpression; return true;
        default: return false;
        }
    }
    // curve(controller 7) * curve(controller 11), 0..1.
    double factor(unsigned channel) const { return gain_curve(volume_[channel]) * gain_curve(expression_[channel]); }

private:
    std::array<uint8_t, 16> volume_;
    std::array<uint8_t, 16> expression_;
};

// A MIDI channel's loudness after a change of controller 7 or 11: the
// product of both curves, which scales every note that sounds on it.
struct ChannelGain {
    uint32_t row = 0;     // the song row of the change
    double factor = 0;    // curve(controller 7) * curve(controller 11), 0..1
};

// With `pan`: a MIDI channel's pan after a change of controller 10.
struct ChannelPan {
    uint32_t row = 0;  // the song row of the change
    uint8_t pan = 64;  // 0 left, 64 centre, 127 right
};

// With `bend`: how far a MIDI channel's wheel bends its notes from the end of
// `row` on, the song row in whose time the change falls; the pitch a row
// ends at is the one its notes should sound at then.
struct ChannelBend {
    uint32_t row = 0;
    float cents = 0;
};

// With `vibrato`: how far a MIDI channel's modulation wheel stands after a
// change of controller 1, from `row` on, the song row of the change.
struct ChannelModulation {
    uint32_t row = 0;
    uint8_t value = 0;  // 0 no vibrato .. 127 the deepest
};

// How one note plays beyond its row, pitch, sample and volume: what the
// analysis works out from the performance log for the pattern generator.
struct NotePlay {
    bool plays = false;   // false: no such note, or it plays nothing (never ended, or dropped)
    uint8_t channel = 0;  // MIDI channel 0..15
    uint8_t key = 0;      // MIDI key (drum key on the drum channel)
    bool drum = false;
    // MIDI ticks from the time of the note's row to its note-on: negative when
    // the note-on lay before the row, which was the nearest.
    int32_t start_offset = 0;
    // With `expression`: the curve of its velocity, and the changes of its
    // channel's gain while it sounds, gains[channel][swell_begin..swell_end).
    double velocity_gain = 0;
    uint32_t swell_begin = 0;
    uint32_t swell_end = 0;
};

// With `pan`, `bend` or `vibrato`: where a note stands, how its wheel bends
// it and how deep it vibrates, kept apart from its NotePlay so that the other
// keywords pay no memory for it.
struct NotePlacement {
    // With `pan`: its channel's pan at its note-on; its channel's later
    // changes from pans[channel][pan_begin] on, up to its cut.
    uint8_t start_pan = 64;
    // With `bend` (melodic notes): the semitones its pitch was moved by for
    // the wheel at its note-on, the whole bend then in cents, and the later
    // changes from bends[channel][bend_begin] on.
    int8_t bend_semitones = 0;
    // With `vibrato` (melodic notes): its channel's modulation wheel at its note-on.
    uint8_t start_modulation = 0;
    float start_bend = 0;
    uint32_t pan_begin = 0;
    uint32_t bend_begin = 0;
    // With `vibrato` (melodic notes): the later changes of its channel's
    // modulation wheel from modulations[channel][modulation_begin] on.
    uint32_t modulation_begin = 0;
};

struct NotePlays {
    // Indexed by NoteEvent::id: the reader numbers the notes densely, so one
    // flat array holds them, with nothing to allocate or free note by note. A
    // hash map from event to record, with a hash set of the ended notes, had
    // malloc and free take a third of a conversion with the four keywords;
    // with the flat arrays (and the other changes of that step) large.mid
    // took 788 M instructions instead of 1999 M.
    std::vector<NotePlay> notes;
    // Each MIDI channel's gain changes in song order. Kept once per channel,
    // not once per sounding note, so that a song of many long notes and many
    // changes takes memory for its notes and its changes, not their product.
    std::array<std::vector<ChannelGain>, 16> gains;
    // With `pan`, `bend` or `vibrato`, indexed as notes, and each channel's
    // changes in song order, as gains.
    std::vector<NotePlacement> placements;
    std::array<std::vector<ChannelPan>, 16> pans;
    std::array<std::vector<ChannelBend>, 16> bends;
    std::array<std::vector<ChannelModulation>, 16> modulations;
    double loudest = 0;  // the largest velocity_gain * factor of any note at any time

    const NotePlay* find(const NoteEvent* event) const;
};

}  // namespace kervo
