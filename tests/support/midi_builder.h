#pragma once
// A Standard MIDI File built call by call, so that fixtures read as what the
// file holds:
//   MidiBuilder().division(96).track().tempo(0, 500000).on(0, 0, 60, 100)
//       .off(24, 0, 60).end_of_track(0).bytes()
// Every event takes its delta time first. Escape hatches write what a well-made
// file never holds: raw bytes, running-status messages without a status byte,
// a track without End of Track, a track count or chunk length that lies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kervo::testing {

// The variable-length quantity of `value`: 7 bits a byte, most significant first.
std::vector<uint8_t> varlen_bytes(uint32_t value);

class MidiBuilder {
public:
    // Header fields; the track count defaults to the number of track() calls.
    MidiBuilder& format(uint16_t value);
    MidiBuilder& division(uint16_t ticks_per_quarter);
    MidiBuilder& declared_tracks(uint16_t count);
    MidiBuilder& header_length(uint32_t length);

    // Starts a new chunk ("MTrk" unless told otherwise); the events below go in it.
    MidiBuilder& track(const std::string& type = "MTrk");
    // The current chunk's length field says `length` whatever it holds.
    MidiBuilder& chunk_length(uint32_t length);

    MidiBuilder& on(uint32_t delta, int channel, int note, int velocity);
    MidiBuilder& off(uint32_t delta, int channel, int note, int velocity = 64);
    MidiBuilder& program(uint32_t delta, int channel, int program);
    MidiBuilder& controller(uint32_t delta, int channel, int number, int value);
    // The pitch wheel at `value`, 14 bits: 0 lowest, 8192 centre, 16383 highest.
    MidiBuilder& pitch_wheel(uint32_t delta, int channel, int value);
    // The wheel's range (registered parameter 0): controllers 101 and 100 at
    // 0, then 6 and 38 with the semitones and cents, all at one tick.
    MidiBuilder& bend_range(uint32_t delta, int channel, int semitones, int cents = 0);
    // Data bytes that continue the running status, with no status byte.
    MidiBuilder& running(uint32_t delta, const std::vector<uint8_t>& data);
    MidiBuilder& tempo(uint32_t delta, uint32_t microseconds_per_quarter);
    MidiBuilder& meta(uint32_t delta, uint8_t type, const std::vector<uint8_t>& data);
    // F0, the length, the data (which should end with F7 to be well formed).
    MidiBuilder& sysex(uint32_t delta, const std::vector<uint8_t>& data);
    MidiBuilder& end_of_track(uint32_t delta);
    // Bytes appended to the current chunk exactly as given.
    MidiBuilder& raw(const std::vector<uint8_t>& bytes);

    // The whole file: header, then every chunk with its (true or told) length.
    std::vector<uint8_t> bytes() const;
    // Writes the file and returns `path`.
    std::string write(const std::string& path) const;

private:
    struct Chunk {
        std::string type;
        std::vector<uint8_t> data;
        std::optional<uint32_t> told_length;
    };
    Chunk& current();
    MidiBuilder& event(uint32_t delta, const std::vector<uint8_t>& bytes);

    uint16_t format_ = 1;
    uint16_t division_ = 96;
    std::optional<uint16_t> declared_tracks_;
    uint32_t header_length_ = 6;
    std::vector<Chunk> chunks_;
};

}  // namespace kervo::testing
