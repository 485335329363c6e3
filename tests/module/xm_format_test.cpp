// The XM layout byte by byte (header, order table, a packed pattern, an
// instrument with its keymap and sample headers, delta-coded sample data) and
// the tuning that turns a MOD base note and finetune into XM's.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "base/byte_io.h"
#include "module/module_writer.h"
#include "module/xm_format.h"
#include "support/sample_builder.h"
#include "support/test_support.h"

namespace kervo {
namespace {

using testing::CapturedConsole;
using testing::TempDir;

TEST(XmTuning, PlaysTheNoteWhereModPlaysIt) {
    struct Case {
        int16_t base_note, finetune;
        int8_t relative_note, xm_finetune;
    };
    // 128ths: 128 * (60 - base) + 16 * finetune - 20.2, the 20.2 being the
    // 0.158 semitone from MOD's 8287.1369 Hz to XM's 8363 Hz at C-4, rounded to
    // a multiple of 8, the 1/16 semitone players sound; the relative note takes
    // the nearest whole semitone.
    const Case cases[] = {
        {60, 0, 0, -24}, {53, 7, 8, -40}, {72, -7, -13, -8}, {61, 4, -1, 40},
        {48, 0, 12, -24}, {60, 2, 0, 8}, {59, -4, 0, 40},
        // A wild sample line is held to what the two bytes hold.
        {-30000, 0, 127, 56}, {30000, 0, -128, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("base " + std::to_string(c.base_note) + " finetune " + std::to_string(c.finetune));
        Instrument instrument;
        instrument.base_note = c.base_note;
        instrument.finetune = c.finetune;
        const XmTuning tuning = xm_tuning(instrument);
        EXPECT_EQ(tuning.relative_note, c.relative_note);
        EXPECT_EQ(tuning.finetune, c.xm_finetune);
    }
}

// The envelope's points as players read them: ticks of 2.5 / BPM seconds.
double tick_ms(int bpm) { return 2500.0 / bpm; }
double point_db(const XmEnvelope::Point& point) { return 20.0 * std::log10(point.volume / 64.0); }

TEST(XmEnvelope, PointsFollowTheLineAtTheSongsMainTempo) {
    struct Case {
        VolumeEnvelope line;
        int bpm;
    };
    const Case cases[] = {
        {{20, 100, 1500, 16, 2000}, 125},  // every stage
        {{20, 100, 1500, 16, 2000}, 250},  // the same line at twice the BPM
        {{0, 0, 6000, 0, 800}, 120},       // a piano's: dies away while held
        {{0, 0, 0, 64, 600}, 150},         // an organ's: full until released
        {{1, 0, 10, 40, 5}, 32},           // stages shorter than a tick
    };
    for (const auto& c : cases) {
        const VolumeEnvelope& e = c.line;
        SCOPED_TRACE(std::to_string(e.attack_ms) + " " + std::to_string(e.decay_ms) + " " + std::to_string(e.sustain) +
                     " at " + std::to_string(c.bpm));
        Instrument sample;
        sample.envelope = e;
        const XmEnvelope shape = xm_envelope(sample, static_cast<uint16_t>(c.bpm));
        ASSERT_GE(shape.points.size(), 2u);
        ASSERT_LE(shape.points.size(), 12u);
        ASSERT_LT(shape.sustain, shape.points.size());
        for (std::size_t i = 1; i < shape.points.size(); ++i) EXPECT_LT(shape.points[i - 1].tick, shape.points[i].tick);
        for (const auto& point : shape.points) EXPECT_LE(point.volume, 64);
        const auto& sustain = shape.points[shape.sustain];
        EXPECT_EQ(sustain.volume, e.sustain);
        EXPECT_EQ(shape.points.back().volume, 0);
        const double ms = tick_ms(c.bpm);
        // Ticks are rounded, and a stage shorter than a tick takes one.
        const double slack = ms * (shape.sustain + 1);
        // A decay to silence falls 96 dB in its time and ends 42 dB down.
        const double decay_ms = e.sustain == 64 ? 0.0 : e.sustain > 0 ? e.decay_ms : e.decay_ms * 42.1 / 96.0;
        EXPECT_NEAR(sustain.tick * ms, e.attack_ms + e.hold_ms + decay_ms, slack);
        EXPECT_EQ(shape.points.front().volume, e.attack_ms > 0 ? 0 : 64);
        // The decay and the release fall evenly in decibels: each point lies on
        // the line from the peak to the sustain, or from there to silence at
        // 96 dB a release time, within the rounding of its tick and volume.
        for (std::size_t i = 1; i < shape.points.size(); ++i) {
            const auto& point = shape.points[i];
            if (point.volume == 0 || point.volume == 64 || e.decay_ms < 20 * ms) continue;
            const double start_ms = (e.attack_ms + e.hold_ms);
            const double decay_db = e.sustain > 0 ? point_db(sustain) : -96.0;
            const double line_db = i <= shape.sustain
                ? decay_db * (point.tick * ms - start_ms) / e.decay_ms
                : point_db(sustain) - 96.0 * (point.tick - sustain.tick) * ms / e.release_ms;
            // Volumes are whole steps; a tick's rounding moves a point by under 0.7 dB.
            const double volume = 64.0 * std::pow(10.0, line_db / 20.0);
            EXPECT_NEAR(point.volume, volume, std::max(0.6, 0.08 * volume)) << "point " << i;
        }
        if (e.sustain > 0) {
            EXPECT_EQ(shape.fadeout, 0);
            // Silence 42 dB down, the half step below volume 1.
            EXPECT_NEAR((shape.points.back().tick - sustain.tick) * ms,
                        e.release_ms * (42.1 + point_db(sustain)) / 96.0, 2 * ms);
        } else {
            // Dying away while held, the release is the fadeout's: 32768 in 0.38 of its time.
            EXPECT_EQ(shape.sustain + 1u, shape.points.size());
            EXPECT_NEAR(32768.0 / shape.fadeout * ms, 0.38 * e.release_ms, ms);
        }
        EXPECT_EQ(shape.vibrato_depth, 0);
    }
}

TEST(XmEnvelope, VibratoInPlayersUnits) {
    struct Case {
        AutoVibrato line;
        int bpm;
        uint8_t sweep, depth, rate;
    };
    // Depth in 1/64 semitone up to 15, rate in 1/256 of a swing a tick up to
    // 63, the delay as the sweep's ticks up to 255.
    const Case cases[] = {
        {{10, 500, 200}, 125, 10, 6, 26},  {{10, 500, 200}, 250, 20, 6, 13}, {{50, 1200, 0}, 125, 0, 15, 61},
        {{1, 5000, 100000}, 125, 255, 1, 63}, {{0, 500, 0}, 125, 0, 0, 0},   {{10, 0, 0}, 125, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line.depth_cents) + " cents " + std::to_string(c.line.rate_centihertz) + " at " +
                     std::to_string(c.bpm));
        Instrument sample;
        sample.vibrato = c.line;
        const XmEnvelope shape = xm_envelope(sample, static_cast<uint16_t>(c.bpm));
        EXPECT_TRUE(shape.points.empty());
        EXPECT_EQ(shape.vibrato_sweep, c.sweep);
        EXPECT_EQ(shape.vibrato_depth, c.depth);
        EXPECT_EQ(shape.vibrato_rate, c.rate);
    }
}

// One keymap instrument of two samples, a 16-bit WAVE and raw 8-bit data,
// and a song of one note on each.
struct XmFixture {
    TempDir dir;
    std::deque<Instrument> samples;
    SlotTable slots;
    Timeline timeline;
    RunSettings settings;
    CapturedConsole captured;
    std::vector<int16_t> wide = {0, 1000, -1000, 32767, -32768, 5};
    std::vector<uint8_t> narrow = {0, 0x7F, 0x80, 0x01, 0xFF, 0x10, 0x20, 0x30};

    XmFixture() {
        settings.modfmt = 3;
        settings.maxchan = 3;
        settings.title = "XM layout";
        slots.traits = xm_traits();
        std::vector<uint8_t> frames;
        for (int16_t v : wide) put_le16(frames, static_cast<uint16_t>(v));
        add_sample("wide.wav", testing::WaveBuilder().format(1, 8287, 2, 16).data(frames).bytes(), 52);
        add_sample("narrow.raw", narrow, 70);
        samples[1].loop_start = 1;  // words: frames 2..7
        samples[1].loop_length = 3;
        KeymapInstrument& instrument = slots.instruments.emplace_back();
        std::snprintf(instrument.name.data(), instrument.name.size(), "00: wide.wav");
        instrument.samples = {&samples[0], &samples[1]};
        for (std::size_t k = 48; k < instrument.keymap.size(); ++k) instrument.keymap[k] = 1;

        timeline.division = 96;
        timeline.ticks_per_row = 24;
        timeline.default_tempo = 480;
        TimelineRow* row = timeline.new_row();
        timeline.first = row;
        for (const auto& [key, velocity] : {std::pair{40, 64}, {100, 30}}) {
            NoteEvent* note = timeline.add_event(row);
            note->note = static_cast<int16_t>(key);
            note->program = 0;
            note->velocity = static_cast<uint8_t>(velocity);
            note->duration = 2;
        }
        TimelineRow* end = timeline.new_row();
        end->time = 3;
        row->next = end;
    }

    void add_sample(const std::string& name, const std::vector<uint8_t>& bytes, int16_t base_note) {
        Instrument& sample = samples.emplace_back();
        sample.name = name;
        sample.path = dir.write(name, bytes);
        sample.base_note = base_note;
    }

    std::vector<uint8_t> write() {
        MemoryOutput out;
        write_module(timeline, slots, settings, out, captured.console);
        return out.bytes;
    }
};

std::string text_at(const std::vector<uint8_t>& bytes, std::size_t offset, std::size_t size) {
    return std::string(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + size));
}

TEST(XmLayout, HeaderPatternInstrumentAndSampleData) {
    XmFixture f;
    const std::vector<uint8_t> bytes = f.write();
    EXPECT_EQ(f.captured.out.str(), "Writing 2 samples: ..\n");
    ASSERT_GT(bytes.size(), 336u);
    EXPECT_EQ(text_at(bytes, 0, 17), "Extended Module: ");
    EXPECT_EQ(text_at(bytes, 17, 20), std::string("XM layout") + std::string(11, '\0'));
    EXPECT_EQ(bytes[37], 0x1A);
    EXPECT_EQ(text_at(bytes, 38, 5), "kervo");
    const struct {
        std::size_t offset;
        uint32_t value;
    } numbers[] = {{58, 0x0104}, {64, 1}, {66, 0}, {68, 3}, {70, 1}, {72, 1}, {74, 1}, {76, 6}, {78, 125}};
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.offset);
        EXPECT_EQ(get_le16(bytes.data() + n.offset), n.value);
    }
    EXPECT_EQ(get_le32(bytes.data() + 60), 276u);
    EXPECT_EQ(bytes[80], 0);  // order 0 plays pattern 0

    // The pattern: 64 rows of 3 cells. Row 0: the later note first (the
    // timeline lists a row's newest event first), E-7 at volume 30 with the
    // tempo effect F78, then E-2 at its default volume: no volume byte; row 2
    // ends both notes with volume 0.
    const uint8_t* pattern = bytes.data() + 336;
    EXPECT_EQ(get_le32(pattern), 9u);
    EXPECT_EQ(pattern[4], 0);
    EXPECT_EQ(get_le16(pattern + 5), 64);
    const uint16_t packed = get_le16(pattern + 7);
    const std::vector<uint8_t> row0 = {0x9F, 100 - 11, 1, 0x10 + 30, 0x0F, 0x78, 0x83, 40 - 11, 1, 0x80};
    EXPECT_EQ(std::vector<uint8_t>(pattern + 9, pattern + 9 + row0.size()), row0);
    const std::vector<uint8_t> rows1and2 = {0x80, 0x80, 0x80, 0x84, 0x10, 0x84, 0x10, 0x80};
    EXPECT_EQ(std::vector<uint8_t>(pattern + 9 + row0.size(), pattern + 9 + row0.size() + rows1and2.size()), rows1and2);
    EXPECT_EQ(packed, row0.size() + rows1and2.size() + 61 * 3);

    const uint8_t* instrument = pattern + 9 + packed;
    EXPECT_EQ(get_le32(instrument), 263u);
    EXPECT_EQ(text_at(bytes, static_cast<std::size_t>(instrument - bytes.data()) + 4, 13), std::string("00: wide.wav") + '\0');
    EXPECT_EQ(instrument[26], 0);
    EXPECT_EQ(get_le16(instrument + 27), 2);
    EXPECT_EQ(get_le32(instrument + 29), 40u);
    EXPECT_EQ(instrument[33 + 47], 0);
    EXPECT_EQ(instrument[33 + 48], 1);
    EXPECT_EQ(instrument[225], 0);  // no volume envelope

    const uint8_t* wide = instrument + 263;
    const uint8_t* narrow = wide + 40;
    EXPECT_EQ(get_le32(wide), 12u);  // six 16-bit frames
    EXPECT_EQ(get_le32(wide + 4), 0u);
    EXPECT_EQ(get_le32(wide + 8), 0u);
    EXPECT_EQ(wide[12], 64);
    EXPECT_EQ(static_cast<int8_t>(wide[13]), -24);  // base 52: 8 semitones and -24/128
    EXPECT_EQ(wide[14], 0x10);                      // 16-bit, no loop
    EXPECT_EQ(wide[15], 0x80);
    EXPECT_EQ(static_cast<int8_t>(wide[16]), 8);
    EXPECT_EQ(text_at(bytes, static_cast<std::size_t>(wide - bytes.data()) + 18, 9), std::string("wide.wav") + '\0');
    EXPECT_EQ(get_le32(narrow), 8u);
    EXPECT_EQ(get_le32(narrow + 4), 2u);  // the loop's words become frames
    EXPECT_EQ(get_le32(narrow + 8), 6u);
    EXPECT_EQ(narrow[14], 0x01);          // 8-bit, forward loop
    EXPECT_EQ(static_cast<int8_t>(narrow[16]), -10);

    // Each frame is stored as its difference from the one before.
    const uint8_t* data = narrow + 40;
    int16_t value = 0;
    for (std::size_t i = 0; i < f.wide.size(); ++i) {
        SCOPED_TRACE(i);
        value = static_cast<int16_t>(value + static_cast<int16_t>(get_le16(data + 2 * i)));
        EXPECT_EQ(value, f.wide[i]);
    }
    data += 2 * f.wide.size();
    int8_t small = 0;
    for (std::size_t i = 0; i < f.narrow.size(); ++i) {
        SCOPED_TRACE(i);
        small = static_cast<int8_t>(small + static_cast<int8_t>(data[i]));
        EXPECT_EQ(small, static_cast<int8_t>(f.narrow[i]));
    }
    EXPECT_EQ(static_cast<std::size_t>(data + f.narrow.size() - bytes.data()), bytes.size());
}

// The instrument carries the envelope and vibrato of its shape's sample,
// timed at the song's tempo. Its notes, released in their decay, end with
// no key-off (which would let the envelope run on through the decay) but
// with volume slides in the volume column that release them from where they
// are: 9 or 4 a tick, as loud as each plays.
TEST(XmLayout, TheInstrumentCarriesItsMainSamplesEnvelope) {
    XmFixture f;
    f.samples[0].envelope = VolumeEnvelope{0, 0, 0, 64, 100};
    f.samples[1].envelope = VolumeEnvelope{100, 0, 500, 32, 1000};
    f.samples[1].vibrato = AutoVibrato{10, 500, 0};
    NoteEvent* third = f.timeline.add_event(f.timeline.first);
    third->note = 90;
    third->program = 0;
    third->velocity = 64;
    third->duration = 2;
    // What the analysis chooses from the notes' counts.
    f.slots.instruments[0].shape = &f.samples[1];
    const std::vector<uint8_t> bytes = f.write();
    const uint8_t* pattern = bytes.data() + 336;
    // Row 2 ends every note with a slide down in its volume column and nothing else.
    const std::vector<uint8_t> row0 = {0x9B, 90 - 11, 1, 0x0F, 0x78, 0x87, 100 - 11, 1, 0x10 + 30, 0x83, 40 - 11, 1};
    ASSERT_EQ(std::vector<uint8_t>(pattern + 9, pattern + 9 + row0.size()), row0);
    const std::vector<uint8_t> rows1and2 = {0x80, 0x80, 0x80, 0x84, 0x69, 0x84, 0x64, 0x84, 0x69};
    EXPECT_EQ(std::vector<uint8_t>(pattern + 9 + row0.size(), pattern + 9 + row0.size() + rows1and2.size()), rows1and2);

    const Instrument& narrow = f.samples[1];
    const XmEnvelope expected = xm_envelope(narrow, 120);
    const uint8_t* instrument = pattern + 9 + get_le16(pattern + 7);
    ASSERT_EQ(instrument[225], expected.points.size());
    for (std::size_t i = 0; i < expected.points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(get_le16(instrument + 129 + 4 * i), expected.points[i].tick);
        EXPECT_EQ(get_le16(instrument + 131 + 4 * i), expected.points[i].volume);
    }
    EXPECT_EQ(instrument[227], expected.sustain);
    EXPECT_EQ(instrument[233], 3);  // on, with a sustain point
    EXPECT_EQ(instrument[234], 0);  // no pan envelope
    EXPECT_EQ(instrument[236], 0);  // no sweep
    EXPECT_EQ(instrument[237], expected.vibrato_depth);
    EXPECT_EQ(instrument[238], expected.vibrato_rate);
    EXPECT_GT(expected.vibrato_depth, 0);
    EXPECT_EQ(get_le16(instrument + 239), 0);
}

TEST(XmLayout, LoopsAreCutToTheSampleAndOneWordIsNoLoop) {
    struct Case {
        uint16_t start, length;
        uint32_t loop_start, loop_length;
        uint8_t type;
    };
    const Case cases[] = {{0, 1, 0, 0, 0}, {0, 4, 0, 8, 1}, {2, 10, 4, 4, 1}, {4, 2, 0, 0, 0}, {0, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.length));
        XmFixture f;
        f.samples[1].loop_start = c.start;
        f.samples[1].loop_length = c.length;
        const std::vector<uint8_t> bytes = f.write();
        const uint8_t* pattern = bytes.data() + 336;
        const uint8_t* narrow = pattern + 9 + get_le16(pattern + 7) + 263 + 40;
        EXPECT_EQ(get_le32(narrow + 4), c.loop_start);
        EXPECT_EQ(get_le32(narrow + 8), c.loop_length);
        EXPECT_EQ(narrow[14], c.type);
    }
}

}  // namespace
}  // namespace kervo
