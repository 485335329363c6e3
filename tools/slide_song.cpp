// kervo_slide_song: writes a General MIDI song for measuring how a module
// follows the pitch wheel and pan (controller 10): about 50 seconds, format 1,
// a tempo track and six voices, each with a way of bending or placing its
// notes that songs use:
//   - lead (channel 1, square lead, panned left of centre): plain notes,
//     scoops up into a note, glides to the next note, notes under a held
//     bend, vibrato on the wheel; once a Reset All Controllers under a bend;
//   - bass (channel 2, panned right of centre): falls at the end of phrases;
//   - pad (channel 3): chords under an auto-pan that sweeps left and right;
//   - synth (channel 4, centre): a bend range of 12 semitones (registered
//     parameter 0) and octave glides;
//   - guitar (channel 5, panned hard left): neither bent nor moved, for comparison;
//   - drums (channel 10, slightly right): a wheel that moves, which drums ignore.
// Lead, bass and guitar are played rather than quantised.
//
//   kervo_slide_song FILE.mid
//
// The song is composed here note by note, so the file is the same bytes on every run.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "song_track.h"

namespace {

using Track = kervo::tools::SongTrack;

constexpr uint32_t kDivision = 480;  // ticks per quarter note
constexpr uint32_t kBeat = kDivision;
constexpr uint32_t kBar = 4 * kBeat;
constexpr uint32_t kBars = 24;
// The wheel moves in steps of this many ticks (21 ms at 120 quarter notes a
// minute), as a sequencer thins a recorded wheel.
constexpr uint32_t kWheelStep = 20;
constexpr uint16_t kCentre = 8192;
constexpr double kPi = 3.14159265358979323846;

constexpr uint8_t kLead = 0, kBass = 1, kPad = 2, kSynth = 3, kGuitar = 4, kDrums = 9;

// Played rather than quantised: the n-th note of a voice lands up to 20 ticks
// (21 ms at 120 quarter notes a minute) either side of its place, by a fixed
// scramble of n, so that note delays have work to do beside pan and slides.
uint32_t played(uint32_t tick, uint32_t n) {
    const int offset = static_cast<int>(((n + 1) * 2654435761u >> 16) % 41) - 20;
    return static_cast<uint32_t>(std::max<int>(0, static_cast<int>(tick) + offset));
}

// The wheel value for `semitones` of a channel whose range is `range` semitones.
uint16_t wheel(double semitones, double range) {
    const double value = kCentre + semitones / range * 8192.0;
    return static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, 16383.0)));
}

// The wheel moved in steps from `from` to `to` semitones over [start, start + length).
void glide(Track& track, uint8_t channel, uint32_t start, uint32_t length, double from, double to, double range) {
    for (uint32_t t = 0; t <= length; t += kWheelStep) {
        const double f = static_cast<double>(t) / length;
        track.pitch_wheel(start + t, channel, wheel(from + (to - from) * f, range));
    }
}

// A melody in C major, one note per entry: start and length in eighths.
struct Note {
    uint32_t start_eighths;
    uint32_t length_eighths;
    uint8_t key;
};
const std::vector<Note> kLeadPhrase = {
    {0, 2, 72}, {2, 1, 74}, {3, 1, 76}, {4, 3, 79}, {7, 1, 77}, {8, 2, 76}, {10, 2, 74}, {12, 4, 72},
    {16, 2, 67}, {18, 1, 69}, {19, 1, 71}, {20, 2, 72}, {22, 2, 76}, {24, 4, 74}, {28, 4, 72},
};

void lead(Track& t) {
    t.name("lead");
    t.program(0, kLead, 80);
    t.controller(0, kLead, 10, 32);
    for (uint32_t phrase = 0; phrase < 5; ++phrase) {
        const uint32_t at = (1 + 4 * phrase) * kBar;
        for (std::size_t i = 0; i < kLeadPhrase.size(); ++i) {
            const Note& n = kLeadPhrase[i];
            const uint32_t start = played(at + n.start_eighths * kBeat / 2, static_cast<uint32_t>(phrase * 100 + i));
            const uint32_t length = n.length_eighths * kBeat / 2;
            switch ((i + phrase) % 5) {
            case 0:  // plain
                break;
            case 1:  // a scoop: from a semitone below up to the note over its first eighth
                glide(t, kLead, start, kBeat / 2, -1.0, 0.0, 2.0);
                break;
            case 2:  // a glide over the whole note a whole tone up, then back at the next
                glide(t, kLead, start, length - kWheelStep, 0.0, 2.0, 2.0);
                t.pitch_wheel(start + length, kLead, kCentre);
                break;
            case 3:  // the note starts under a bend set before it, released after it
                t.pitch_wheel(start - kWheelStep, kLead, wheel(1.0, 2.0));
                t.pitch_wheel(start + length, kLead, kCentre);
                break;
            default:  // vibrato of a quarter semitone at 5.5 Hz, after an eighth
                for (uint32_t v = kBeat / 2; v + kWheelStep <= length; v += kWheelStep) {
                    const double seconds = (v - kBeat / 2) * 0.5 / kBeat;
                    t.pitch_wheel(start + v, kLead, wheel(0.25 * std::sin(2 * kPi * 5.5 * seconds), 2.0));
                }
                t.pitch_wheel(start + length, kLead, kCentre);
                break;
            }
            t.note(start, length, kLead, n.key, 100);
        }
    }
    // Reset All Controllers under a held bend: the wheel goes back to centre.
    const uint32_t reset_at = 21 * kBar;
    t.pitch_wheel(reset_at, kLead, wheel(1.5, 2.0));
    t.note(reset_at, 2 * kBeat, kLead, 72, 100);
    t.controller(reset_at + kBeat, kLead, 121, 0);
    t.note(reset_at + 2 * kBeat, 2 * kBeat, kLead, 74, 100);
}

void bass(Track& t) {
    t.name("bass");
    t.program(0, kBass, 33);
    t.controller(0, kBass, 10, 96);
    static const uint8_t kRoots[4] = {36, 41, 43, 36};
    for (uint32_t bar = 0; bar < kBars - 1; ++bar) {
        const uint8_t root = kRoots[bar % 4];
        for (uint32_t e = 0; e < 8; ++e) {
            const uint32_t start = played(bar * kBar + e * kBeat / 2, bar * 8 + e);
            const bool fall = bar % 4 == 3 && e == 6;
            if (fall) {
                // The phrase's last note falls two semitones over its length.
                glide(t, kBass, start + kBeat / 2, kBeat / 2, 0.0, -2.0, 2.0);
                t.pitch_wheel(start + 2 * kBeat / 2, kBass, kCentre);
                t.note(start, kBeat, kBass, static_cast<uint8_t>(root + 12), 100);
                break;
            }
            t.note(start, kBeat / 2, kBass, static_cast<uint8_t>(root + (e % 4 == 2 ? 12 : 0)), e % 2 ? 80 : 100);
        }
    }
}

void pad(Track& t) {
    t.name("pad");
    t.program(0, kPad, 48);
    // Left to right and back every four bars, in steps of an eighth.
    for (uint32_t at = 0; at < kBars * kBar; at += kBeat / 2) {
        const double phase = std::fmod(static_cast<double>(at) / (4 * kBar), 1.0);
        const double position = phase < 0.5 ? 2 * phase : 2 - 2 * phase;
        t.controller(at, kPad, 10, static_cast<uint8_t>(std::lround(127 * position)));
    }
    static const uint8_t kChords[4][3] = {{60, 64, 67}, {60, 65, 69}, {59, 62, 67}, {60, 64, 67}};
    for (uint32_t bar = 0; bar < kBars - 1; bar += 2)
        for (uint8_t key : kChords[(bar / 2) % 4]) t.note(bar * kBar, 2 * kBar - kBeat / 2, kPad, key, 70);
}

void synth(Track& t) {
    t.name("synth");
    t.program(0, kSynth, 81);
    t.controller(0, kSynth, 10, 64);
    // Registered parameter 0, the bend range: 12 semitones.
    t.controller(0, kSynth, 101, 0);
    t.controller(0, kSynth, 100, 0);
    t.controller(0, kSynth, 6, 12);
    t.controller(0, kSynth, 38, 0);
    for (uint32_t bar = 2; bar < kBars - 2; bar += 4) {
        const uint32_t at = bar * kBar;
        // An octave up over two beats, held a beat, back down over one.
        glide(t, kSynth, at + kBeat, 2 * kBeat, 0.0, 12.0, 12.0);
        glide(t, kSynth, at + 4 * kBeat, kBeat, 12.0, 0.0, 12.0);
        t.note(at, 6 * kBeat, kSynth, 60, 90);
        // A fall of a fifth at the end of a long note.
        glide(t, kSynth, at + 9 * kBeat, kBeat, 0.0, -7.0, 12.0);
        t.pitch_wheel(at + 10 * kBeat, kSynth, kCentre);
        t.note(at + 7 * kBeat, 3 * kBeat, kSynth, 67, 90);
    }
}

void guitar(Track& t) {
    t.name("guitar");
    t.program(0, kGuitar, 25);
    t.controller(0, kGuitar, 10, 0);
    static const uint8_t kArpeggio[8] = {48, 55, 60, 64, 67, 64, 60, 55};
    for (uint32_t bar = 1; bar < kBars - 1; ++bar)
        for (uint32_t e = 0; e < 8; ++e)
            t.note(played(bar * kBar + e * kBeat / 2, bar * 8 + e + 5000), kBeat / 2 - 20, kGuitar, kArpeggio[e], 64);
}

void drums(Track& t) {
    t.name("drums");
    t.controller(0, kDrums, 10, 80);
    constexpr uint8_t kKick = 36, kSnare = 38, kHat = 42;
    for (uint32_t bar = 0; bar < kBars - 1; ++bar) {
        const uint32_t at = bar * kBar;
        for (uint32_t e = 0; e < 8; ++e) t.note(at + e * kBeat / 2, kBeat / 4, kDrums, kHat, e % 2 ? 60 : 85);
        t.note(at, kBeat / 2, kDrums, kKick, 110);
        t.note(at + 2 * kBeat, kBeat / 2, kDrums, kKick, 110);
        t.note(at + kBeat, kBeat / 2, kDrums, kSnare, 100);
        t.note(at + 3 * kBeat, kBeat / 2, kDrums, kSnare, 100);
        // A wheel that moves under the drums, which play at their own pitches.
        if (bar % 2 == 1) glide(t, kDrums, at, kBar / 2, 0.0, 2.0, 2.0);
        if (bar % 2 == 1) t.pitch_wheel(at + kBar / 2 + kWheelStep, kDrums, kCentre);
    }
}

std::vector<uint8_t> song() {
    Track conductor, voices[6];
    conductor.name("kervo slides");
    conductor.meta(0, 0x58, {4, 2, 24, 8});  // 4/4
    conductor.tempo(0, 500000);               // 120 quarter notes per minute
    conductor.tempo(13 * kBar, 600000);       // 100 from bar 14 on
    lead(voices[0]);
    bass(voices[1]);
    pad(voices[2]);
    synth(voices[3]);
    guitar(voices[4]);
    drums(voices[5]);
    std::vector<Track*> tracks = {&conductor};
    for (Track& v : voices) tracks.push_back(&v);
    return kervo::tools::song_file(kDivision, tracks, kBars * kBar);
}

}  // namespace

int main(int argc, char** argv) { return kervo::tools::write_song_main(argc, argv, "kervo_slide_song", song); }
