#pragma once
// One track of a Standard MIDI File composed by a generator: events added in
// any order, written sorted by time, so that a song can be built voice by
// voice. The generators of the example and measurement songs share it.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/byte_io.h"

namespace kervo::tools {

class SongTrack {
public:
    void meta(uint32_t tick, uint8_t type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> bytes = {0xFF, type, static_cast<uint8_t>(data.size())};
        bytes.insert(bytes.end(), data.begin(), data.end());
        events_.push_back({tick, kMeta, bytes});
    }
    void name(const std::string& text) { meta(0, 0x03, std::vector<uint8_t>(text.begin(), text.end())); }
    void tempo(uint32_t tick, uint32_t microseconds_per_quarter) {
        meta(tick, 0x51,
             {static_cast<uint8_t>(microseconds_per_quarter >> 16), static_cast<uint8_t>(microseconds_per_quarter >> 8),
              static_cast<uint8_t>(microseconds_per_quarter)});
    }
    void program(uint32_t tick, uint8_t channel, uint8_t program) {
        events_.push_back({tick, kSetting, {static_cast<uint8_t>(0xC0 | channel), program}});
    }
    void controller(uint32_t tick, uint8_t channel, uint8_t number, uint8_t value) {
        events_.push_back({tick, kSetting, {static_cast<uint8_t>(0xB0 | channel), number, value}});
    }
    // 14 bits, 8192 at centre; least significant 7 bits first, as the message carries them.
    void pitch_wheel(uint32_t tick, uint8_t channel, uint16_t value) {
        events_.push_back({tick, kSetting,
                           {static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(value & 0x7F),
                            static_cast<uint8_t>((value >> 7) & 0x7F)}});
    }
    void note(uint32_t tick, uint32_t length, uint8_t channel, uint8_t key, uint8_t velocity) {
        events_.push_back({tick, kNoteOn, {static_cast<uint8_t>(0x90 | channel), key, velocity}});
        // Note-on with velocity 0 ends a note, as most sequencers write it.
        events_.push_back({tick + length, kNoteOff, {static_cast<uint8_t>(0x90 | channel), key, 0}});
    }

    // The "MTrk" chunk, its End of Track at `end_tick` or after the last event.
    std::vector<uint8_t> chunk(uint32_t end_tick) {
        std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        std::vector<uint8_t> body;
        uint32_t now = 0;
        for (const auto& e : events_) {
            put_varlen(body, e.tick - now);
            now = e.tick;
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
        }
        put_varlen(body, std::max(end_tick, now) - now);
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        std::vector<uint8_t> out = {'M', 'T', 'r', 'k'};
        put_be32(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

private:
    // At one tick: meta events first, then note-offs, then what sets up the
    // channel, then note-ons, so that a note starts with the settings of its tick.
    enum Order { kMeta, kNoteOff, kSetting, kNoteOn };
    struct Event {
        uint32_t tick;
        int order;
        std::vector<uint8_t> bytes;
    };
    std::vector<Event> events_;
};

// A format 1 file of `tracks`, each ending at `end_tick`.
inline std::vector<uint8_t> song_file(uint16_t division, const std::vector<SongTrack*>& tracks, uint32_t end_tick) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    put_be32(out, 6);
    put_be16(out, 1);  // format 1: tracks played together
    put_be16(out, static_cast<uint16_t>(tracks.size()));
    put_be16(out, division);
    for (SongTrack* t : tracks) {
        const auto bytes = t->chunk(end_tick);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// A generator's whole command line: `program FILE.mid` writes the song there.
inline int write_song_main(int argc, char** argv, const char* program, std::vector<uint8_t> (*song)()) {
    if (argc != 2) {
        std::cerr << "Use: " << program << " FILE.mid\n";
        return 1;
    }
    const std::vector<uint8_t> bytes = song();
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::cerr << program << ": cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}

}  // namespace kervo::tools
