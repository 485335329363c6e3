// Writes the benchmark's inputs into one directory. The same bytes come out on
// every run and every machine: all randomness is a fixed-seed integer generator,
// waveforms are integer arithmetic, and no standard-library distribution (whose
// results differ between library versions) is used.
//
//   large.mid      format 1, 16 tracks, about 1.5 million events, over 5 MB
//   tracks64.mid   format 1, 64 tracks
//   format0.mid    format 0, one long track carrying every channel
//   humanised.mid  format 1, 16 tracks, about 2 million events played off the
//                  grid, so that most events have a tick of their own
//   long.mid       the same kind of song four times as long (about 8 million
//                  events, 30 MB): what kervo keeps must not grow with it
//   batch/*.mid    200 small songs of about a minute, a few tracks each
//   kit/           31 samples, each giving the longest sample a module holds
//   kervo.cfg      maps programs and drum keys so that all 31 samples are used
//   kervo-keywords.cfg   the same with the seven music keywords that the
//                  bundled kit and every kervo-kit kit turn on
//   four-kervo-keywords.cfg   the same with the first four (no pan, bend)
//   kit-small/, kervo-small.cfg   the same with samples of 2048 bytes
//   batch.list     the batch's file names, one per line

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/note_name.h"
#include "config/tuning.h"
#include "base/byte_io.h"
#include "samples/sample_files.h"
#include "samples/sample_writing.h"

namespace {

namespace fs = std::filesystem;
using kervo::note_name;
using kervo::put_be16;
using kervo::put_be32;
using kervo::put_le16;
using kervo::put_le32;
using kervo::put_varlen;

// splitmix64: small, fast, and its output is fixed by its seed alone.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    // Uniform in lo..hi, both inclusive.
    int range(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1));
    }
    bool chance(int one_in) { return next() % static_cast<uint32_t>(one_in) == 0; }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[next() % N];
    }

private:
    uint64_t state_;
};

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, const std::string& text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// ---------------------------------------------------------------------------
// MIDI

// One event before serialisation. At one tick, note-offs go first, then
// controllers and program changes, then note-ons, as sequencers write them.
struct TimedEvent {
    uint32_t tick = 0;
    uint8_t priority = 0;  // 0 meta, 1 note-off, 2 controller/program/bend, 3 note-on
    uint32_t sequence = 0;
    uint8_t status = 0;  // 0xFF meta, 0xF0 sysex, else a channel status byte
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    int payload = -1;  // index into EventList::payloads for meta and sysex
};

class EventList {
public:
    std::vector<TimedEvent> events;
    std::vector<std::vector<uint8_t>> payloads;

    void channel(uint32_t tick, uint8_t priority, uint8_t status, uint8_t d1, uint8_t d2 = 0) {
        events.push_back({tick, priority, sequence_++, status, d1, d2, -1});
    }
    void note_on(uint32_t tick, int channel, int key, int velocity) {
        this->channel(tick, 3, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key),
                      static_cast<uint8_t>(velocity));
    }
    // Most sequencers end notes with a velocity-0 note-on, which keeps the
    // running status of a note stream; some write real note-offs.
    void note_off(uint32_t tick, int channel, int key, bool real_off) {
        if (real_off)
            this->channel(tick, 1, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 64);
        else
            this->channel(tick, 1, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), 0);
    }
    void control(uint32_t tick, int channel, int controller, int value) {
        this->channel(tick, 2, static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(controller),
                      static_cast<uint8_t>(value));
    }
    void program(uint32_t tick, int channel, int program) {
        this->channel(tick, 2, static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(program));
    }
    void bend(uint32_t tick, int channel, int value14) {
        this->channel(tick, 2, static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(value14 & 0x7F),
                      static_cast<uint8_t>((value14 >> 7) & 0x7F));
    }
    void meta(uint32_t tick, uint8_t type, std::vector<uint8_t> data) {
        payloads.push_back(std::move(data));
        events.push_back({tick, 0, sequence_++, 0xFF, type, 0, static_cast<int>(payloads.size() - 1)});
    }
    void text(uint32_t tick, uint8_t type, const std::string& text) {
        meta(tick, type, std::vector<uint8_t>(text.begin(), text.end()));
    }
    void tempo(uint32_t tick, uint32_t microseconds_per_quarter) {
        meta(tick, 0x51,
             {static_cast<uint8_t>(microseconds_per_quarter >> 16),
              static_cast<uint8_t>(microseconds_per_quarter >> 8), static_cast<uint8_t>(microseconds_per_quarter)});
    }
    // The body after F0, ending with F7.
    void sysex(uint32_t tick, std::vector<uint8_t> body) {
        payloads.push_back(std::move(body));
        events.push_back({tick, 0, sequence_++, 0xF0, 0, 0, static_cast<int>(payloads.size() - 1)});
    }
    void append(const EventList& other) {
        for (TimedEvent e : other.events) {
            if (e.payload >= 0) {
                payloads.push_back(other.payloads[static_cast<std::size_t>(e.payload)]);
                e.payload = static_cast<int>(payloads.size() - 1);
            }
            e.sequence = sequence_++;
            events.push_back(e);
        }
    }
    uint32_t last_tick() const {
        uint32_t last = 0;
        for (const TimedEvent& e : events) last = std::max(last, e.tick);
        return last;
    }

private:
    uint32_t sequence_ = 0;
};

struct TrackBytes {
    std::vector<uint8_t> bytes;
    std::size_t event_count = 0;  // End of Track included
};

// Sorts the events into file order and writes the track's data: running status
// within channel messages, cancelled (and so written again) after every meta or
// system-exclusive event, as the format asks of writers.
TrackBytes serialise(EventList list, uint32_t end_tick) {
    std::sort(list.events.begin(), list.events.end(), [](const TimedEvent& a, const TimedEvent& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.priority != b.priority) return a.priority < b.priority;
        return a.sequence < b.sequence;
    });
    TrackBytes track;
    std::vector<uint8_t>& out = track.bytes;
    uint32_t now = 0;
    uint8_t running = 0;
    for (const TimedEvent& e : list.events) {
        put_varlen(out, e.tick - now);
        now = e.tick;
        if (e.status == 0xFF || e.status == 0xF0) {
            const std::vector<uint8_t>& data = list.payloads[static_cast<std::size_t>(e.payload)];
            out.push_back(e.status);
            if (e.status == 0xFF) out.push_back(e.data1);
            put_varlen(out, static_cast<uint32_t>(data.size()));
            out.insert(out.end(), data.begin(), data.end());
            running = 0;
        } else {
            if (e.status != running) out.push_back(e.status);
            running = e.status;
            out.push_back(e.data1);
            const uint8_t kind = e.status & 0xF0;
            if (kind != 0xC0 && kind != 0xD0) out.push_back(e.data2);
        }
        ++track.event_count;
    }
    put_varlen(out, end_tick > now ? end_tick - now : 0);
    out.insert(out.end(), {0xFF, 0x2F, 0x00});
    ++track.event_count;
    return track;
}

struct MidiSummary {
    std::size_t bytes = 0;
    std::size_t events = 0;
};

MidiSummary write_midi(const fs::path& path, uint16_t format, uint16_t division,
                       const std::vector<EventList>& tracks) {
    uint32_t end_tick = 0;
    for (const EventList& t : tracks) end_tick = std::max(end_tick, t.last_tick());
    end_tick += division;  // a beat of silence after the last event, as songs end

    std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
    put_be32(file, 6);
    put_be16(file, format);
    put_be16(file, static_cast<uint16_t>(tracks.size()));
    put_be16(file, division);
    MidiSummary summary;
    for (const EventList& t : tracks) {
        TrackBytes track = serialise(t, end_tick);
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        put_be32(file, static_cast<uint32_t>(track.bytes.size()));
        file.insert(file.end(), track.bytes.begin(), track.bytes.end());
        summary.events += track.event_count;
    }
    summary.bytes = file.size();
    write_file(path, file);
    return summary;
}

// ---------------------------------------------------------------------------
// Music

// The General MIDI programs the kit covers; each has a low and a high sample.
constexpr std::array<int, 8> kPrograms = {0, 24, 32, 40, 48, 56, 73, 80};
constexpr std::array<const char*, 8> kProgramNames = {"piano", "guitar", "bass", "violin",
                                                       "strings", "trumpet", "flute", "lead"};

// The General MIDI drum keys the kit covers.
constexpr std::array<int, 15> kDrumKeys = {35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 49, 51};
constexpr std::array<const char*, 15> kDrumNames = {"kick2", "kick",  "stick", "snare", "clap",
                                                     "snare2", "tom1", "hatc",  "tom2",  "hatp",
                                                     "tom3",  "hato",  "tom4",  "crash", "ride"};

struct Part {
    int channel = 0;
    std::array<int, 2> programs{};  // the part switches between these now and then
    int low = 48, high = 72;         // register, MIDI notes
    int max_chord = 1;
    int shortest_step = 1, longest_step = 4;  // in sixteenth notes
    int rest_one_in = 8;
    bool real_note_offs = false;
    bool bends = false;
    bool sustain_pedal = false;
};

// A melodic line: a random walk through the register, in chords of up to
// max_chord notes, with expression controllers, the odd program change and,
// for some parts, pitch-wheel gestures.
void compose_melody(const Part& part, uint16_t division, uint32_t length_ticks, Random& random,
                    EventList& out) {
    const uint32_t sixteenth = division / 4u;
    out.program(0, part.channel, part.programs[0]);
    out.control(0, part.channel, 7, random.range(80, 110));
    out.control(0, part.channel, 10, random.range(20, 108));
    out.control(0, part.channel, 91, 40);
    int pitch = (part.low + part.high) / 2;
    int program_index = 0;
    uint32_t tick = sixteenth * static_cast<uint32_t>(random.range(0, 16));
    uint32_t step_count = 0;
    while (tick < length_ticks) {
        const uint32_t step = sixteenth * static_cast<uint32_t>(random.range(part.shortest_step, part.longest_step));
        ++step_count;
        if (random.chance(part.rest_one_in)) {
            tick += step;
            continue;
        }
        if (step_count % 64 == 0 && random.chance(3)) {
            program_index ^= 1;
            out.program(tick, part.channel, part.programs[static_cast<std::size_t>(program_index)]);
        }
        if (step_count % 8 == 0) out.control(tick, part.channel, 11, random.range(70, 127));
        if (part.sustain_pedal && step_count % 16 == 0) {
            out.control(tick, part.channel, 64, 127);
            out.control(tick + step * 3, part.channel, 64, 0);
        }
        if (part.bends && random.chance(24)) {
            for (int i = 0; i < 8; ++i)
                out.bend(tick + static_cast<uint32_t>(i) * sixteenth / 4u, part.channel, 8192 + i * 256);
            out.bend(tick + step, part.channel, 8192);
        }
        pitch = std::clamp(pitch + random.range(-5, 5), part.low, part.high);
        const int chord = random.range(1, part.max_chord);
        static constexpr std::array<int, 4> kStack = {0, 4, 7, 12};
        const uint32_t length = std::max<uint32_t>(step * static_cast<uint32_t>(random.range(5, 10)) / 10u, 1);
        const int velocity = random.range(50, 120);
        for (int i = 0; i < chord; ++i) {
            const int key = std::clamp(pitch + kStack[static_cast<std::size_t>(i)], 0, 127);
            out.note_on(tick, part.channel, key, std::clamp(velocity + random.range(-8, 8), 1, 127));
            out.note_off(tick + length, part.channel, key, part.real_note_offs);
        }
        tick += step;
    }
}

// A drum part on a sixteenth grid: kick and snare backbeat, hats, a crash every
// four bars and tom fills before it; sections change the kit's colours so that
// every key of the kit sounds in a long song.
void compose_drums(int channel, uint16_t division, uint32_t length_ticks, Random& random, EventList& out,
                   bool busy) {
    const uint32_t sixteenth = division / 4u;
    const uint32_t hit = std::max<uint32_t>(division / 8u, 1);
    auto strike = [&](uint32_t tick, int key, int velocity) {
        out.note_on(tick, channel, key, std::clamp(velocity + random.range(-10, 10), 1, 127));
        out.note_off(tick + hit, channel, key, false);
    };
    out.control(0, channel, 7, 100);
    const uint32_t bar = sixteenth * 16u;
    for (uint32_t bar_start = 0, bar_index = 0; bar_start < length_ticks; bar_start += bar, ++bar_index) {
        const int section = static_cast<int>((bar_index / 8) % 4);
        const int kick = section == 2 ? 35 : 36;
        const int snare = section == 1 ? 40 : 38;
        const int cymbal = section == 3 ? 51 : 42;
        if (bar_index % 4 == 0) strike(bar_start, 49, 110);
        for (uint32_t s = 0; s < 16; ++s) {
            const uint32_t tick = bar_start + s * sixteenth;
            if (tick >= length_ticks) break;
            const bool fill = bar_index % 4 == 3 && s >= 12;
            if (fill) {
                static constexpr std::array<int, 4> kToms = {41, 43, 45, 47};
                strike(tick, kToms[s - 12], 100);
                continue;
            }
            if (s % 8 == 0 || (s % 8 == 6 && random.chance(3))) strike(tick, kick, 115);
            if (s % 8 == 4) strike(tick, random.chance(6) ? 39 : snare, 105);
            if (section == 1 && s % 8 == 2 && random.chance(4)) strike(tick, 37, 70);
            if (busy || s % 2 == 0) strike(tick, cymbal, s % 4 == 0 ? 90 : 65);
            if (s % 8 == 7 && random.chance(3)) strike(tick, 46, 80);
            if (section == 0 && s % 4 == 2 && random.chance(4)) strike(tick, 44, 60);
        }
    }
}

// Tempo map and song-level meta events: tempo changes every few bars,
// occasional ritardandos of a change per beat, markers, signatures, GM reset.
void compose_conductor(uint16_t division, uint32_t length_ticks, int base_bpm, Random& random,
                       EventList& out, const std::string& title) {
    out.text(0, 0x03, title);
    out.sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    out.meta(0, 0x58, {4, 2, 24, 8});
    out.meta(0, 0x59, {0, 0});
    out.tempo(0, static_cast<uint32_t>(60000000 / base_bpm));
    const uint32_t bar = division * 4u;
    int section = 0;
    for (uint32_t tick = bar * 8u; tick < length_ticks; tick += bar * 8u) {
        ++section;
        out.text(tick, 0x06, "Section " + std::to_string(section));
        const int bpm = std::clamp(base_bpm + random.range(-30, 30), 40, 240);
        if (random.chance(3)) {
            // A ritardando into the new tempo over the bar before it.
            for (uint32_t beat = 0; beat < 4; ++beat)
                out.tempo(tick - bar + beat * division,
                          static_cast<uint32_t>(60000000 / std::max(40, bpm - 4 * static_cast<int>(beat))));
        }
        out.tempo(tick, static_cast<uint32_t>(60000000 / bpm));
    }
}

// A part for channel `channel` of the 8 covered programs, with its register
// spanning both samples of its program.
Part make_part(int channel, int program_index, Random& random) {
    Part part;
    part.channel = channel;
    part.programs = {kPrograms[static_cast<std::size_t>(program_index)],
                     kPrograms[static_cast<std::size_t>((program_index + 1) % 8)]};
    const int centre = random.range(52, 68);
    part.low = centre - random.range(8, 14);
    part.high = centre + random.range(8, 14);
    part.max_chord = random.range(1, 3);
    part.shortest_step = random.range(1, 2);
    part.longest_step = part.shortest_step + random.range(0, 3);
    part.rest_one_in = random.range(5, 12);
    part.real_note_offs = random.chance(5);
    part.bends = random.chance(3);
    part.sustain_pedal = program_index == 0;
    return part;
}

// A format 1 song: track 0 is the conductor and also plays channel 0 when
// `conductor_plays` is set; then one track per part. Channel 9 (MIDI channel
// 10) is the drum channel.
// `dense` writes an orchestral score: running sixteenths and eighths in chords
// of up to four notes in every part.
std::vector<EventList> compose_song(int track_count, uint16_t division, uint32_t quarters, int bpm,
                                    bool dense, Random& random, const std::string& title) {
    const uint32_t length = quarters * division;
    std::vector<EventList> tracks(static_cast<std::size_t>(track_count));
    compose_conductor(division, length, bpm, random, tracks[0], title);
    for (int t = 0; t < track_count; ++t) {
        EventList& track = tracks[static_cast<std::size_t>(t)];
        const int channel = t % 16;
        if (t > 0) track.text(0, 0x03, "Track " + std::to_string(t));
        if (channel == 9) {
            compose_drums(channel, division, length, random, track, dense);
        } else {
            Part part = make_part(channel, t % 8, random);
            if (dense) {
                part.max_chord = 4;
                part.shortest_step = 1;
                part.longest_step = 2;
                part.rest_one_in = 16;
            }
            compose_melody(part, division, length, random, track);
        }
    }
    return tracks;
}

void report(const std::string& name, const MidiSummary& s, int tracks) {
    std::cout << name << ": " << s.bytes << " bytes, " << tracks << " tracks, " << s.events << " events\n";
}

void make_large(const fs::path& dir) {
    Random random(1);
    const auto tracks = compose_song(16, 960, 7600, 120, true, random, "Large Symphony");
    const MidiSummary s = write_midi(dir / "large.mid", 1, 960, tracks);
    report("large.mid", s, 16);
    if (s.bytes < 5u * 1024 * 1024) throw std::runtime_error("large.mid came out below 5 MiB");
}

// Moves every event of a track off the grid by up to `spread` ticks either way,
// as a recorded performance has it. The events of one tick move together (a
// chord stays a chord, a note-off and the note-on behind it stay in order);
// notes last at least half a step, far more than 2 * spread, so no note ends
// before it starts.
void humanise(EventList& track, uint32_t spread, Random& random) {
    std::sort(track.events.begin(), track.events.end(),
              [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
    uint32_t grid_tick = 0;
    uint32_t moved = 0;
    for (std::size_t i = 0; i < track.events.size(); ++i) {
        TimedEvent& e = track.events[i];
        if (i == 0 || e.tick != grid_tick) {
            grid_tick = e.tick;
            const uint32_t offset = static_cast<uint32_t>(random.range(0, static_cast<int>(2 * spread)));
            moved = grid_tick + offset >= spread ? grid_tick + offset - spread : 0;
        }
        e.tick = moved;
    }
}

void make_humanised(const fs::path& dir, const std::string& name, uint64_t seed, uint32_t quarters,
                    const std::string& title) {
    Random random(seed);
    auto tracks = compose_song(16, 960, quarters, 120, false, random, title);
    for (EventList& track : tracks) humanise(track, 8, random);
    std::vector<uint32_t> ticks;
    for (const EventList& track : tracks) {
        for (const TimedEvent& e : track.events) ticks.push_back(e.tick);
    }
    std::sort(ticks.begin(), ticks.end());
    const auto distinct = static_cast<std::size_t>(std::unique(ticks.begin(), ticks.end()) - ticks.begin());
    report(name, write_midi(dir / name, 1, 960, tracks), 16);
    std::cout << name << ": " << distinct << " distinct ticks\n";
}

void make_tracks64(const fs::path& dir) {
    Random random(64);
    const auto tracks = compose_song(64, 384, 1200, 110, false, random, "Sixty-four Tracks");
    report("tracks64.mid", write_midi(dir / "tracks64.mid", 1, 384, tracks), 64);
}

void make_format0(const fs::path& dir) {
    Random random(0);
    const auto parts = compose_song(12, 192, 5400, 100, false, random, "Long Format 0");
    EventList single;
    for (const EventList& p : parts) single.append(p);
    report("format0.mid", write_midi(dir / "format0.mid", 0, 192, {single}), 1);
}

// 200 songs of about a minute: 2 to 6 tracks, varied divisions, tempi and
// programs, most with drums, a fifth of them format 0.
void make_batch(const fs::path& dir) {
    static constexpr std::array<uint16_t, 7> kDivisions = {96, 120, 192, 240, 384, 480, 960};
    fs::create_directories(dir / "batch");
    std::string list;
    std::size_t bytes = 0;
    for (int i = 0; i < 200; ++i) {
        Random random(1000 + static_cast<uint64_t>(i));
        const uint16_t division = random.pick(kDivisions);
        const int bpm = random.range(70, 170);
        const int track_count = random.range(2, 6);
        const bool drums = !random.chance(5);
        std::vector<EventList> tracks(static_cast<std::size_t>(track_count));
        const uint32_t length = static_cast<uint32_t>(bpm) * division;  // a minute at the base tempo
        compose_conductor(division, length, bpm, random, tracks[0], "Song " + std::to_string(i));
        for (int t = 0; t < track_count; ++t) {
            EventList& track = tracks[static_cast<std::size_t>(t)];
            if (drums && t == track_count - 1)
                compose_drums(9, division, length, random, track, random.chance(2));
            else
                compose_melody(make_part(t, random.range(0, 7), random), division, length, random, track);
        }
        char name[32];
        std::snprintf(name, sizeof name, "batch/song%03d.mid", i);
        MidiSummary s;
        if (random.chance(5)) {
            EventList single;
            for (const EventList& t : tracks) single.append(t);
            s = write_midi(dir / name, 0, division, {single});
        } else {
            s = write_midi(dir / name, 1, division, tracks);
        }
        bytes += s.bytes;
        list += std::string(name) + "\n";
    }
    write_text(dir / "batch.list", list);
    std::cout << "batch: 200 files, " << bytes << " bytes\n";
}

// ---------------------------------------------------------------------------
// Samples

enum class SampleKind { Raw, Wave8, Wave16, Wave16Stereo, Voc };

struct KitSample {
    std::string name;
    SampleKind kind;
    uint32_t rate;  // for raw files the converter's own 8287
    int voc_time_constant = 0;
};

// One sample as signed 8-bit values: a tone of `period` samples whose
// harmonics depend on `colour` with a decaying envelope (melodic), or decaying
// noise (drums). Integer arithmetic only, so the bytes never vary.
std::vector<int8_t> make_wave(uint32_t bytes, int period, int colour, bool noise, Random& random) {
    std::vector<int8_t> wave(bytes);
    for (uint32_t i = 0; i < bytes; ++i) {
        // Envelope 127..32 over the first quarter, then held for the loop.
        const int envelope = i < bytes / 4 ? 127 - static_cast<int>(i * 95 / (bytes / 4)) : 32;
        int value;
        if (noise) {
            const int decay = std::max(0, 127 - static_cast<int>(i / 600));
            value = (static_cast<int>(random.next() % 255) - 127) * decay / 127;
        } else {
            const int phase = static_cast<int>(i % static_cast<uint32_t>(period));
            const int saw = phase * 254 / period - 127;
            const int square = phase < period / 2 ? 100 : -100;
            const int triangle = phase < period / 2 ? phase * 508 / period - 127 : 381 - phase * 508 / period;
            value = colour == 0 ? triangle : colour == 1 ? saw : colour == 2 ? square : (saw + triangle) / 2;
            value = value * envelope / 127;
        }
        wave[i] = static_cast<int8_t>(std::clamp(value, -128, 127));
    }
    return wave;
}

std::vector<uint8_t> encode_sample(const KitSample& s, const std::vector<int8_t>& wave, bool with_list_chunk) {
    std::vector<uint8_t> out;
    auto unsigned_byte = [](int8_t v) { return static_cast<uint8_t>(static_cast<uint8_t>(v) ^ 0x80); };
    switch (s.kind) {
    case SampleKind::Raw:
        for (int8_t v : wave) out.push_back(static_cast<uint8_t>(v));
        return out;
    case SampleKind::Voc: {
        kervo::put_voc_sound_header(out, static_cast<uint8_t>(s.voc_time_constant),
                                    static_cast<uint32_t>(wave.size()));
        for (int8_t v : wave) out.push_back(unsigned_byte(v));
        out.push_back(0);  // terminator
        return out;
    }
    default:
        break;
    }
    const uint16_t channels = s.kind == SampleKind::Wave16Stereo ? 2 : 1;
    const uint16_t bits = s.kind == SampleKind::Wave8 ? 8 : 16;
    const uint16_t block_align = static_cast<uint16_t>(channels * bits / 8);
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    kervo::put_wave_format(body, channels, s.rate, bits);
    if (with_list_chunk) {
        // Editors add metadata; an odd-sized chunk carries a pad byte.
        static constexpr char kInfo[] = "INFOISFT\x07\0\0\0bench!";  // 19 bytes with the zero
        body.insert(body.end(), {'L', 'I', 'S', 'T'});
        put_le32(body, sizeof kInfo);
        body.insert(body.end(), kInfo, kInfo + sizeof kInfo);
        if (sizeof kInfo % 2 != 0) body.push_back(0);
    }
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    put_le32(body, static_cast<uint32_t>(wave.size()) * block_align);
    for (int8_t v : wave) {
        for (uint16_t c = 0; c < channels; ++c) {
            if (bits == 8) {
                body.push_back(unsigned_byte(v));
            } else {
                const int16_t sample = static_cast<int16_t>(v * 256 + (c == 0 ? 37 : 201));
                put_le16(body, static_cast<uint16_t>(sample));
            }
        }
    }
    out = {'R', 'I', 'F', 'F'};
    put_le32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The note to name in a "sample" line so that the sample's base note comes out
// as `wanted`: the tuning adds the semitones by which the sample's rate lies
// below the reference rate, truncated toward zero.
int note_for_base(int wanted, uint32_t rate) {
    if (rate == kervo::kDefaultSampleRate) return wanted;
    const double offset = std::log(rate / kervo::kReferenceRate) * -12.0 / std::log(2.0);
    return wanted - static_cast<int>(std::trunc(offset));
}

std::string sample_suffix(SampleKind kind) {
    switch (kind) {
    case SampleKind::Raw: return ".raw";
    case SampleKind::Voc: return ".voc";
    default: return ".wav";
    }
}

// A kit of 31 samples of `sample_bytes` each in directory `kit`, and the
// configuration `config` that uses them; the same with the music keywords as
// `keywords_config` unless that is empty.
void make_kit_and_config(const fs::path& dir, const std::string& kit, const std::string& config,
                         const std::string& keywords_config, uint32_t sample_bytes) {
    fs::create_directories(dir / kit);
    // Every kind and several rates of sample the converter reads, one kind per
    // program so that both samples of a program share their tuning offset.
    struct Style {
        SampleKind kind;
        uint32_t rate;
        int time_constant;
    };
    static constexpr std::array<Style, 8> kProgramStyles = {{{SampleKind::Wave16, 22050, 0},
                                                             {SampleKind::Voc, 22222, 211},
                                                             {SampleKind::Raw, 8287, 0},
                                                             {SampleKind::Wave8, 11025, 0},
                                                             {SampleKind::Wave16Stereo, 44100, 0},
                                                             {SampleKind::Voc, 8000, 131},
                                                             {SampleKind::Wave8, 8363, 0},
                                                             {SampleKind::Raw, 8287, 0}}};
    static constexpr std::array<Style, 4> kDrumStyles = {{{SampleKind::Wave16, 22050, 0},
                                                          {SampleKind::Voc, 11111, 166},
                                                          {SampleKind::Raw, 8287, 0},
                                                          {SampleKind::Wave8, 16000, 0}}};
    Random random(31);
    std::string programs, samples, drums, envelopes;
    std::size_t kit_bytes = 0;
    int written = 0;
    auto add = [&](const KitSample& s, const std::vector<int8_t>& wave) {
        const std::vector<uint8_t> bytes = encode_sample(s, wave, written % 5 == 1);
        write_file(dir / kit / s.name, bytes);
        kit_bytes += bytes.size();
        ++written;
    };
    for (std::size_t p = 0; p < kPrograms.size(); ++p) {
        const Style& style = kProgramStyles[p];
        std::string names;
        for (int high = 0; high < 2; ++high) {
            const KitSample s{std::string(kProgramNames[p]) + (high ? "_hi" : "_lo") + sample_suffix(style.kind),
                              style.kind, style.rate, style.time_constant};
            add(s, make_wave(sample_bytes, high ? 32 : 64, static_cast<int>(p % 4), false, random));
            names += " " + s.name;
            // Split at middle C: the low sample sounds C1, the high one C3. The
            // loop holds the sustained second half.
            envelopes += "envelope " + s.name + " 0 0 2000 32 400\n";
            samples += "sample " + s.name + " " + note_name(note_for_base(high ? 72 : 48, style.rate)) + " " +
                       std::to_string(sample_bytes / 4) + " " + std::to_string(sample_bytes / 2 - sample_bytes / 4) +
                       "\n";
        }
        programs += std::to_string(kPrograms[p]) + names + "\n";
        if (p == 0) programs.append("def").append(names).append("\n");
    }
    for (std::size_t d = 0; d < kDrumKeys.size(); ++d) {
        const Style& style = kDrumStyles[d % kDrumStyles.size()];
        const KitSample s{std::string(kDrumNames[d]) + sample_suffix(style.kind), style.kind, style.rate,
                          style.time_constant};
        add(s, make_wave(sample_bytes, 0, 0, true, random));
        // The drum plays its sample at the rate it was recorded.
        drums.append("d").append(std::to_string(kDrumKeys[d])).append(" ").append(s.name).append(" C2\n");
        envelopes += "envelope " + s.name + " 0 0 300 0 200\n";
        samples += "sample " + s.name + " " + note_name(note_for_base(60, style.rate)) + "\n";
    }
    const std::string text = "# Benchmark kit: two samples for each of eight programs, split at middle C,\n"
                             "# and fifteen drums; 31 samples in all, every one used by large.mid.\n"
                             "maxchan 8\n"
                             "spath " + kit + "/\n" +
                             programs + drums + samples;
    write_text(dir / config, text);
    if (!keywords_config.empty()) {
        // The four that came first, which kervo builds from before pan and
        // bend also read, so that an older binary runs beside this one.
        const std::string four = "expression\nsustain\ndelay\nsmartchan\n";
        write_text(dir / ("four-" + keywords_config), text + "# The four music keywords that came first.\n" + four);
        const std::string six = four + "pan\nbend\nvibrato\n";  // seven, with the wheel's vibrato
        write_text(dir / keywords_config, text +
                                              "# The music keywords, as the bundled kit and kervo-kit's kits have them.\n" +
                                              six);
        // As the kits are, with an envelope line for every sample (a decay to
        // half volume in 2 s and a release of 400 ms; the drums die away in
        // 300 ms), so that the notes' decays and tails run.
        write_text(dir / ("envelopes-" + keywords_config),
                   text + "# The music keywords and the envelope lines, as the kits have them.\n" + six + envelopes);
    }
    std::cout << kit << ": " << written << " samples, " << kit_bytes << " bytes\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Use: kervo_bench_inputs DIRECTORY\n";
        return 1;
    }
    try {
        const fs::path dir = argv[1];
        fs::create_directories(dir);
        make_kit_and_config(dir, "kit", "kervo.cfg", "kervo-keywords.cfg", kervo::kMaxSampleBytes);
        // The same kit with short samples: converting a small song with it
        // costs little more than starting the process and reading the song.
        make_kit_and_config(dir, "kit-small", "kervo-small.cfg", "", 2048);
        make_large(dir);
        make_humanised(dir, "humanised.mid", 16, 25000, "Humanised Performance");
        // Four times the longest song above.
        make_humanised(dir, "long.mid", 17, 100000, "Long Humanised Performance");
        make_tracks64(dir);
        make_format0(dir);
        make_batch(dir);
    } catch (const std::exception& e) {
        std::cerr << "kervo_bench_inputs: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
