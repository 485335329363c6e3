/*
 * Assembles a Standard MIDI File in memory from chained calls. Event calls become a delta time
 * plus message bytes, which raw() appends to the newest chunk, while the header setters only store
 * values. Nothing is laid out until bytes() writes the header and then the chunks in call order,
 * filling in the counts and lengths that were not overridden. Call order therefore matters for
 * chunks and events, but not for header fields.
 */
#include "support/midi_builder.h"

#include <fstream>

#include "base/byte_io.h"

namespace kervo::testing {

std::vector<uint8_t> varlen_bytes(uint32_t value) {
    std::vector<uint8_t> bytes;
    put_varlen(bytes, value);
    return bytes;
}

MidiBuilder& MidiBuilder::format(uint16_t value) {
    format_ = value;
    return *this;
}
MidiBuilder& MidiBuilder::division(uint16_t ticks_per_quarter) {
    division_ = ticks_per_quarter;
    return *this;
}
MidiBuilder& MidiBuilder::declared_tracks(uint16_t count) {
    declared_tracks_ = count;
    return *this;
}
MidiBuilder& MidiBuilder::header_length(uint32_t length) {
    header_length_ = length;
    return *this;
}

MidiBuilder& MidiBuilder::track(const std::string& type) {
    chunks_.push_back(Chunk{type, {}, std::nullopt});
    return *this;
}
MidiBuilder& MidiBuilder::chunk_length(uint32_t length) {
    // Changes only the length field that bytes() will write; the chunk's data stays as it is.
    current().told_length = length;
    return *this;
}

MidiBuilder::Chunk& MidiBuilder::current() {
    // An event before any track() call opens an "MTrk" chunk, so back() always has an element. The
    // reference lasts only until the next track(), whose push_back may move the chunks.
    if (chunks_.empty()) track();
    return chunks_.back();
}

MidiBuilder& MidiBuilder::event(uint32_t delta, const std::vector<uint8_t>& bytes) {
    raw(varlen_bytes(delta));
    return raw(bytes);
}

// Only the low four bits of the channel count: kind 0x90 with channel 17 gives 0x91.
static uint8_t status(int kind, int channel) { return static_cast<uint8_t>(kind | (channel & 0x0F)); }
// Cut to 8 bits, not 7, so a test can put a value such as 200 (0xC8) where a data byte belongs.
static uint8_t data(int value) { return static_cast<uint8_t>(value); }

MidiBuilder& MidiBuilder::on(uint32_t delta, int channel, int note, int velocity) {
    return event(delta, {status(0x90, channel), data(note), data(velocity)});
}
MidiBuilder& MidiBuilder::off(uint32_t delta, int channel, int note, int velocity) {
    return event(delta, {status(0x80, channel), data(note), data(velocity)});
}
MidiBuilder& MidiBuilder::program(uint32_t delta, int channel, int program) {
    return event(delta, {status(0xC0, channel), data(program)});
}
MidiBuilder& MidiBuilder::controller(uint32_t delta, int channel, int number, int value) {
    return event(delta, {status(0xB0, channel), data(number), data(value)});
}
MidiBuilder& MidiBuilder::pitch_wheel(uint32_t delta, int channel, int value) {
    // Least significant 7 bits first, as the message carries them.
    return event(delta, {status(0xE0, channel), data(value & 0x7F), data((value >> 7) & 0x7F)});
}
MidiBuilder& MidiBuilder::bend_range(uint32_t delta, int channel, int semitones, int cents) {
    // Controllers 101 and 100 select the parameter that 6 and 38 then set, so they must come
    // first. Only the first message carries the delta.
    controller(delta, channel, 101, 0).controller(0, channel, 100, 0).controller(0, channel, 6, semitones);
    return controller(0, channel, 38, cents);
}
MidiBuilder& MidiBuilder::running(uint32_t delta, const std::vector<uint8_t>& bytes) {
    return event(delta, bytes);
}
MidiBuilder& MidiBuilder::tempo(uint32_t delta, uint32_t microseconds_per_quarter) {
    // Three bytes, most significant first: 500000 is 0x07A120 and gives 07 A1 20. Higher bits are
    // dropped.
    return meta(delta, 0x51,
                {data(microseconds_per_quarter >> 16), data(microseconds_per_quarter >> 8),
                 data(microseconds_per_quarter)});
}
MidiBuilder& MidiBuilder::meta(uint32_t delta, uint8_t type, const std::vector<uint8_t>& bytes) {
    event(delta, {0xFF, type});
    raw(varlen_bytes(static_cast<uint32_t>(bytes.size())));
    return raw(bytes);
}
MidiBuilder& MidiBuilder::sysex(uint32_t delta, const std::vector<uint8_t>& bytes) {
    event(delta, {0xF0});
    raw(varlen_bytes(static_cast<uint32_t>(bytes.size())));
    return raw(bytes);
}
MidiBuilder& MidiBuilder::end_of_track(uint32_t delta) { return meta(delta, 0x2F, {}); }

MidiBuilder& MidiBuilder::raw(const std::vector<uint8_t>& bytes) {
    auto& chunk = current().data;
    chunk.insert(chunk.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> MidiBuilder::bytes() const {
    std::vector<uint8_t> out{'M', 'T', 'h', 'd'};
    // Only the field changes: the same six bytes of header data follow whatever length it claims.
    put_be32(out, header_length_);
    put_be16(out, format_);
    // The default counts chunks of every type, not just "MTrk".
    put_be16(out, declared_tracks_.value_or(static_cast<uint16_t>(chunks_.size())));
    put_be16(out, division_);
    for (const auto& chunk : chunks_) {
        // The type is copied without padding or cutting, so a well-formed chunk needs exactly four
        // characters.
        out.insert(out.end(), chunk.type.begin(), chunk.type.end());
        put_be32(out, chunk.told_length.value_or(static_cast<uint32_t>(chunk.data.size())));
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    }
    return out;
}

std::string MidiBuilder::write(const std::string& path) const {
    const auto content = bytes();
    std::ofstream stream(path, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return path;
}

}  // namespace kervo::testing
