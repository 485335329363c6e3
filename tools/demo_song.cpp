// kervo_demo_song: writes the bundled example song, a General MIDI file of about
// 37 seconds (format 1, five tracks: tempo, melody, chords, bass, drums on MIDI
// channel 10), with a tempo change and a program change half-way.
//
//   kervo_demo_song FILE.mid
//
// The song is composed here note by note, so the file is the same bytes on every run.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "song_track.h"

namespace {

constexpr uint32_t kDivision = 96;           // ticks per quarter note
constexpr uint32_t kEighth = kDivision / 2;
constexpr uint32_t kBar = kDivision * 4;      // 4/4 throughout
constexpr uint32_t kBars = 20;
// Every note starts and ends on a sixteenth, the row of the default quantisation,
// so the demo converts without quantisation error.

using Track = kervo::tools::SongTrack;

struct MelodyNote {
    uint32_t start_eighths;
    uint32_t length_eighths;
    uint8_t key;
};

// Two four-bar phrases in A minor over Am, F, C, G.
const std::vector<MelodyNote> kPhraseA = {
    {0, 2, 76}, {2, 1, 74}, {3, 1, 72}, {4, 3, 69}, {7, 1, 72},  {8, 2, 72},  {10, 1, 74}, {11, 1, 76},
    {12, 4, 77}, {16, 2, 79}, {18, 1, 76}, {20, 2, 72}, {22, 2, 76}, {24, 3, 74}, {27, 1, 71}, {28, 4, 67},
};
const std::vector<MelodyNote> kPhraseB = {
    {0, 1, 81},  {1, 1, 79},  {2, 2, 76},  {4, 2, 72},  {6, 2, 76},  {8, 3, 77},  {11, 1, 76}, {12, 2, 74},
    {14, 2, 72}, {16, 2, 76}, {18, 2, 79}, {20, 4, 84}, {24, 2, 83}, {26, 2, 79}, {28, 4, 74},
};

struct Chord {
    uint8_t root;  // bass note
    uint8_t notes[3];
};
const Chord kProgression[4] = {{33, {57, 60, 64}}, {29, {57, 60, 65}}, {36, {55, 60, 64}}, {31, {55, 59, 62}}};

constexpr uint8_t kMelody = 0, kChords = 1, kBass = 2, kDrums = 9;
constexpr uint8_t kKick = 36, kSnare = 38, kClosedHat = 42, kOpenHat = 46, kCrash = 49;

std::vector<uint8_t> song() {
    Track conductor, melody, chords, bass, drums;
    conductor.name("kervo demo");
    conductor.meta(0, 0x58, {4, 2, 24, 8});  // 4/4
    conductor.tempo(0, 500000);               // 120 quarter notes per minute
    conductor.tempo(10 * kBar, 428571);       // 140 from bar 11 on

    melody.name("melody");
    melody.program(0, kMelody, 73);         // flute
    melody.program(10 * kBar, kMelody, 80);  // square lead for the second half
    const auto phrase = [&](uint32_t bar, const std::vector<MelodyNote>& notes) {
        for (const auto& n : notes)
            melody.note(bar * kBar + n.start_eighths * kEighth, n.length_eighths * kEighth, kMelody, n.key, 100);
    };
    phrase(2, kPhraseA);
    phrase(6, kPhraseB);
    phrase(10, kPhraseA);
    phrase(14, kPhraseB);
    melody.note(18 * kBar, 2 * kBar - kEighth, kMelody, 69, 100);

    chords.name("chords");
    chords.program(0, kChords, 48);  // string ensemble
    bass.name("bass");
    bass.program(0, kBass, 33);  // finger bass
    static const int kBassLine[8] = {0, 0, 12, 0, 0, 0, 7, 0};
    for (uint32_t bar = 0; bar < 18; ++bar) {
        const Chord& c = kProgression[bar % 4];
        for (uint8_t n : c.notes) chords.note(bar * kBar, kBar, kChords, n, 64);
        for (uint32_t e = 0; e < 8; ++e)
            bass.note(bar * kBar + e * kEighth, kEighth, kBass, static_cast<uint8_t>(c.root + kBassLine[e]),
                      e % 2 ? 80 : 100);
    }
    for (uint8_t n : kProgression[0].notes) chords.note(18 * kBar, 2 * kBar - kEighth, kChords, n, 64);
    bass.note(18 * kBar, 2 * kBar - kEighth, kBass, kProgression[0].root, 100);

    // Module notes stop when their MIDI notes end, so the drums are held long
    // enough to ring; at most eight notes sound at once, one per MOD channel.
    drums.name("drums");
    for (uint32_t bar = 0; bar < 18; ++bar) {
        const uint32_t at = bar * kBar;
        for (uint32_t e = 0; e < 8; ++e) {
            const bool open = bar % 4 == 3 && e == 7;
            drums.note(at + e * kEighth, kEighth, kDrums, open ? kOpenHat : kClosedHat, e % 2 ? 60 : 85);
        }
        drums.note(at, kEighth, kDrums, kKick, 110);
        drums.note(at + 2 * kDivision, kEighth, kDrums, kKick, 110);
        if (bar % 2) drums.note(at + 2 * kDivision + kEighth, kEighth, kDrums, kKick, 90);
        if (bar < 2) continue;  // the intro has no snare
        drums.note(at + kDivision, kDivision, kDrums, kSnare, 100);
        if (bar == 9 || bar == 17) {
            // A tom fill on the last beat, in sixteenths.
            static const uint8_t kFill[4] = {50, 48, 45, 41};
            for (uint32_t i = 0; i < 4; ++i)
                drums.note(at + 3 * kDivision + i * kEighth / 2, kEighth / 2, kDrums, kFill[i], 100);
        } else {
            drums.note(at + 3 * kDivision, kDivision, kDrums, kSnare, 100);
        }
    }
    for (uint32_t bar : {2u, 10u, 18u}) drums.note(bar * kBar, kBar, kDrums, kCrash, 100);
    drums.note(18 * kBar, kEighth, kDrums, kKick, 110);

    // The tracks end in the song's last sixteenth, so the module ends with the
    // last bar instead of opening one more pattern.
    const uint32_t end = kBars * kBar - kDivision / 4;
    return kervo::tools::song_file(kDivision, {&conductor, &melody, &chords, &bass, &drums}, end);
}

}  // namespace

int main(int argc, char** argv) { return kervo::tools::write_song_main(argc, argv, "kervo_demo_song", song); }
