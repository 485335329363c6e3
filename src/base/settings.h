#pragma once
// Run settings: built-in defaults, then the command line, then the configuration
// file; read-only once the configuration has been read.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kervo {

constexpr std::size_t kTitleBytes = 20;  // the title field of MOD and MTM headers

struct RunSettings {
    // 0-based MIDI channel of the drum notes: the low byte of (channel - 1), so
    // that every -d value and drumch line keeps the channel it has always
    // selected (-d266 and "drumch 266" are channel 10). The decoder reads it as a
    // signed byte, so 255 (from -d0) matches none of the channels 0..15 and
    // turns drum handling off.
    uint8_t drumch = 9;
    int16_t nocopy = 0;
    int16_t quiet = 0;
    int16_t extend = 0;
    int16_t stats = 0;
    int16_t rgmode = 0;          // out-of-range pitches: 0 clamp, 1 drop, 2 fold by octaves
    int16_t maxchan = 4;         // module channels, 1..32
    // Note value of one row; odd n+1 means triplets of n. 16 bits: -f keeps the
    // low 16 bits of its number (-f65552 is -f16), so that every -f value gives
    // the rows it has always given; a fract line that does not fit is refused.
    int16_t fract = 16;
    // Whether `fract` comes from the configuration's fract line, which wins
    // over -f: advice about the fraction then names the line.
    bool fract_from_config = false;
    int16_t modfmt = 1;          // 1 = Protracker MOD, 2 = MultiTracker MTM, 3 = FastTracker 2 XM
    std::string title = "Converted by KERVO!";  // at most kTitleBytes once set by a "title" line
    // "title" with no text: the MIDI file's song name, when it has one, replaces `title`.
    int16_t title_from_song = 0;
    // Conversions that follow more of the MIDI file than its notes' rows. Each
    // comes only from its own configuration keyword, so that a configuration
    // written without them converts exactly as it always did.
    int16_t expression = 0;  // volumes from velocity and controllers 7 and 11, swells as effects
    int16_t sustain = 0;     // the sustain pedal (controller 64) holds released notes
    int16_t delay = 0;       // notes between rows start late in their row by a note delay
    int16_t smartchan = 0;   // with too few channels, the note that matters least gives way
    int16_t pan = 0;         // notes placed between left and right by controller 10
    int16_t bend = 0;        // the pitch wheel bends notes, with slides while they sound
    int16_t reuse = 0;       // a pattern equal to an earlier one is stored once and played again
    int16_t loop = 0;        // the module ends with the song (or its loop end), then plays again from its loop's start
    int16_t clock = 0;       // the module's BPM follows the song's clock, so that no note drifts
    int16_t vibrato = 0;     // the modulation wheel (controller 1) gives notes a vibrato
    std::string spath;           // prefix of every sample path, joined without a separator

    // Whether the MIDI reader keeps the performance log those conversions read.
    bool follows_performance() const {
        // `clock` for -s, which measures each note from its own note-on.
        return expression != 0 || sustain != 0 || delay != 0 || smartchan != 0 || pan != 0 || bend != 0 ||
               clock != 0 || vibrato != 0;
    }
};

}  // namespace kervo
