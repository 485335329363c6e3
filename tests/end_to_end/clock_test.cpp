// `clock`: the module keeps the song's time. Songs whose tempos no whole BPM
// plays, converted by the real run to each format and rendered by libopenmpt:
// a note long after the start begins within a few milliseconds of its time by
// the song's tempo map, where without the keyword it is more than a second off.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "end_to_end/players.h"
#include "support/midi_builder.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::MidiBuilder;
using testing::read_file;
using testing::run_in;
using testing::TempDir;

constexpr uint16_t kDivision = 96;
constexpr uint32_t kTicksPerRow = 24;  // sixteenth-note rows

struct Tempo {
    uint64_t tick;
    uint32_t microseconds;  // per quarter note
};

// A song of short notes, one every `spacing` ticks from tick 0 to `last`, each
// followed by silence so that its start shows in a rendering, under `tempos`.
struct ClockSong {
    std::vector<Tempo> tempos;
    uint32_t spacing = 4 * kDivision;
    uint32_t last = 0;

    std::vector<uint32_t> note_ticks() const {
        std::vector<uint32_t> ticks;
        for (uint32_t t = 0; t <= last; t += spacing) ticks.push_back(t);
        return ticks;
    }
    MidiBuilder midi() const {
        // Tempo changes in a track of their own, notes in another: the
        // changes may fall between the notes' ticks, within a row.
        MidiBuilder m;
        m.format(1).division(kDivision).track();
        uint64_t at = 0;
        for (const Tempo& t : tempos) {
            m.tempo(static_cast<uint32_t>(t.tick - at), t.microseconds);
            at = t.tick;
        }
        m.end_of_track(0).track();
        at = 0;
        for (const uint32_t tick : note_ticks()) {
            m.on(static_cast<uint32_t>(tick - at), 0, 60, 127).off(kTicksPerRow / 2, 0, 60);
            at = tick + kTicksPerRow / 2;
        }
        return m.end_of_track(kTicksPerRow * 4);
    }
    // The song's own time of `tick`, in milliseconds.
    double ms_at(uint64_t tick) const {
        double ms = 0;
        uint64_t from = 0;
        uint32_t microseconds = 500000;
        for (const Tempo& t : tempos) {
            if (t.tick >= tick) break;
            ms += static_cast<double>(t.tick - from) * microseconds / 1000.0 / kDivision;
            from = t.tick;
            microseconds = t.microseconds;
        }
        return ms + static_cast<double>(tick - from) * microseconds / 1000.0 / kDivision;
    }
};

struct Converted {
    int code = 0;
    std::string out;
    std::string err;
    std::vector<uint8_t> bytes;
};

Converted convert(const ClockSong& song, const std::string& lines, int modfmt) {
    TempDir dir;
    // Loud from its first byte, so that the rendering shows where it starts.
    dir.write("lead.raw", testing::ramp(256, 64));
    dir.write("kervo.cfg", "def lead.raw\nsample lead.raw C2 0 128\nmodfmt " + std::to_string(modfmt) + "\n" + lines);
    song.midi().write(dir.file("song.mid"));
    const auto result = run_in(dir.path(), {"kervo", "-s", "song", "out"});
    Converted converted{result.code, result.out, result.err, {}};
    const char* extension = modfmt == 3 ? "out.xm" : modfmt == 2 ? "out.mtm" : "out.mod";
    if (result.code == 0) converted.bytes = read_file(dir.file(extension));
    return converted;
}

// The mean of a -s line's "mean ... ms", or -1 when the line is missing.
double stated_mean(const std::string& out, const std::string& line) {
    const auto at = out.find(line + ": mean ");
    if (at == std::string::npos) return -1;
    return std::atof(out.c_str() + at + line.size() + 7);
}

#ifdef KERVO_HAVE_OPENMPT
// Where the module starts the note of each row, in milliseconds, as libopenmpt
// reads its cells: a row lasts speed x 2.5 / BPM seconds, its speed and BPM
// effects holding from its start, a note delay x starting the note x ticks in;
// -1 for a row without a note. Orders in sequence, 64 rows each. `ticks`
// gets the player ticks before each row.
std::vector<double> module_start_ms(const testing::OpenmptModule& module, std::vector<int>* ticks = nullptr) {
    std::vector<double> starts;
    int ticks_so_far = 0;
    double ms = 0;
    int speed = 6, bpm = 125;
    for (int order = 0; order < module.orders(); ++order) {
        for (int row = 0; row < 64; ++row) {
            for (int c = 0; c < module.channels(); ++c) {
                const int effect = module.command(order, row, c, OPENMPT_MODULE_COMMAND_EFFECT);
                const int parameter = module.command(order, row, c, OPENMPT_MODULE_COMMAND_PARAMETER);
                if (effect == 16 && parameter < 0x20) speed = parameter;
                if ((effect == 16 || effect == 17) && parameter >= 0x20) bpm = parameter;
            }
            const double tick_ms = 2500.0 / bpm;
            double start = -1;
            for (int c = 0; c < module.channels(); ++c) {
                if (module.command(order, row, c, OPENMPT_MODULE_COMMAND_NOTE) == 0) continue;
                const int effect = module.command(order, row, c, OPENMPT_MODULE_COMMAND_EFFECT);
                const int parameter = module.command(order, row, c, OPENMPT_MODULE_COMMAND_PARAMETER);
                start = ms + (effect == 19 && (parameter >> 4) == 0xD ? (parameter & 15) * tick_ms : 0.0);
            }
            starts.push_back(start);
            if (ticks != nullptr) ticks->push_back(ticks_so_far);
            ms += speed * tick_ms;
            ticks_so_far += speed;
        }
    }
    return starts;
}

// Where libopenmpt, rendering the whole module, starts its last note: the
// last loud sample after 50 ms of quiet, in milliseconds.
double rendered_last_start_ms(testing::OpenmptModule& module) {
    const std::vector<int16_t> audio = module.render(module.duration_seconds() + 1.0);
    constexpr std::size_t kQuiet = 44100 / 20;
    std::size_t quiet = kQuiet, last = 0;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        if (std::abs(audio[i]) <= 1000) {
            ++quiet;
            continue;
        }
        if (quiet >= kQuiet) last = i;
        quiet = 0;
    }
    return static_cast<double>(last) / 44.1;
}
#endif

// 128.985 BPM throughout: no BPM plays it, the nearest (128 at speed 6)
// plays it 0.77 % slow. And a tempo map whose changes fall within rows,
// with a tempo too slow for speed 6 (30 BPM, 120 rows a minute), so that the
// speed changes too.
const ClockSong kSongs[] = {
    {{{0, 465170}}, 4 * kDivision, 400 * kDivision},
    {{{0, 600000}, {64 * kDivision + 7, 428378}, {160 * kDivision + 13, 624187}, {200 * kDivision, 2000000},
      {216 * kDivision + 5, 500000}},
     4 * kDivision,
     260 * kDivision},
};

TEST(Clock, NotesStartOnTheSongsClockInEveryFormat) {
    if (!testing::kHaveOpenmpt) GTEST_SKIP() << "needs libopenmpt";
#ifdef KERVO_HAVE_OPENMPT
    for (std::size_t s = 0; s < std::size(kSongs); ++s) {
        const ClockSong& song = kSongs[s];
        for (int modfmt : {1, 2, 3}) {
            SCOPED_TRACE("song " + std::to_string(s) + ", modfmt " + std::to_string(modfmt));
            const Converted plain = convert(song, "delay\n", modfmt);
            const Converted kept = convert(song, "delay\nclock\n", modfmt);
            ASSERT_EQ(kept.code, 0) << kept.err;
            testing::OpenmptModule plain_module(plain.bytes), kept_module(kept.bytes);
            ASSERT_TRUE(kept_module.loaded());
            std::vector<int> ticks;
            const std::vector<double> kept_starts = module_start_ms(kept_module, &ticks);
            const std::vector<double> plain_starts = module_start_ms(plain_module);
            const uint32_t last_row = song.last / kTicksPerRow;
            ASSERT_GT(kept_starts.size(), last_row);
            ASSERT_GT(plain_starts.size(), last_row);
            // Every note, the last most of all.
            double largest = 0;
            for (const uint32_t tick : song.note_ticks())
                largest = std::max(largest, std::fabs(kept_starts[tick / kTicksPerRow] - song.ms_at(tick)));
            EXPECT_LT(largest, 3.0);
            // Without the keyword the last note is far off: the songs show the drift.
            EXPECT_GT(std::fabs(plain_starts[last_row] - song.ms_at(song.last)), 25.0);

            // Rendered, the last note also starts on the song's clock, but
            // for libopenmpt's ticks of whole samples at its mixing rate (at
            // 44.1 kHz 854 for the 854.65 of 129 BPM), which no module can
            // change: up to a sample a tick, 140 ms early for the first song
            // against 1.4 s late without the keyword.
            const double rounding_ms = ticks[last_row] / 44.1;
            EXPECT_LT(std::fabs(rendered_last_start_ms(kept_module) - song.ms_at(song.last)), 3.0 + rounding_ms);

            // The -s line against the clock: with the keyword only, and as close.
            EXPECT_EQ(stated_mean(plain.out, " Note start error against the song's clock"), -1);
            const double stated = stated_mean(kept.out, " Note start error against the song's clock");
            EXPECT_GE(stated, 0);
            EXPECT_LT(stated, 3.0);
            EXPECT_GE(stated_mean(kept.out, " Note start error after delays"), 0);
        }
    }
#endif
}

}  // namespace
}  // namespace kervo
