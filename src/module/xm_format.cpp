#include "module/xm_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "module/layout.h"
#include "module/sample_data.h"
#include "module/song_end.h"
#include "pattern/generator.h"
#include "pattern/tempo.h"
#include "samples/reference_rate.h"
#include "samples/sample_files.h"

namespace kervo {
namespace {

// The file's header: 60 bytes of text and version, then a header of
// kHeaderSizeValue bytes counted from kHeaderSize, whose last part is the
// order table. All numbers little-endian.
constexpr Field<17> kIdText{0};                         // "Extended Module: "
constexpr auto kTitle = after<20>(kIdText);
constexpr auto kEndOfText = after<1>(kTitle);           // 0x1A
constexpr auto kTrackerName = after<20>(kEndOfText);
constexpr auto kVersion = after<2>(kTrackerName);       // 0x0104
constexpr auto kHeaderSize = after<4>(kVersion);        // from this field's own offset
constexpr auto kSongLength = after<2>(kHeaderSize);     // orders played, 1..256
constexpr auto kRestart = after<2>(kSongLength);        // the order a song loops back to
constexpr auto kChannels = after<2>(kRestart);          // 1..32
constexpr auto kPatternCount = after<2>(kChannels);     // 1..256
constexpr auto kInstrumentCount = after<2>(kPatternCount);  // 0..128
constexpr auto kFlags = after<2>(kInstrumentCount);     // bit 0: linear frequency table
constexpr auto kDefaultSpeed = after<2>(kFlags);        // ticks per row
constexpr auto kDefaultBpm = after<2>(kDefaultSpeed);
constexpr auto kOrderTable = after<256>(kDefaultBpm);   // pattern numbers
constexpr std::size_t kHeaderBytes = kOrderTable.end();
static_assert(kHeaderSize.offset == 60, "players read the header size at offset 60");
constexpr uint32_t kHeaderSizeValue = static_cast<uint32_t>(kHeaderBytes - kHeaderSize.offset);
static_assert(kHeaderSizeValue == 276);

constexpr uint16_t kVersion0104 = 0x0104;
constexpr uint16_t kLinearFrequencies = 1;
// The speed and BPM every tracker starts a song at; the generator's first
// tempo effect sets the song's own.
constexpr uint16_t kStartSpeed = 6;
constexpr uint16_t kStartBpm = 125;

// A pattern's header, then its packed cells.
namespace pattern_field {
constexpr Field<4> kHeaderLength{0};          // 9
constexpr auto kPacking = after<1>(kHeaderLength);  // 0
constexpr auto kRows = after<2>(kPacking);          // 1..256
constexpr auto kPackedBytes = after<2>(kRows);      // the packed cells that follow
constexpr std::size_t kBytes = kPackedBytes.end();
static_assert(kBytes == 9);
}  // namespace pattern_field

// A packed cell: a first byte with bit 7 set says in bits 0..4 which of
// note, instrument, volume, effect and parameter follow; a cell without bit
// 7 holds all five, its first byte the note.
constexpr uint8_t kPackedCell = 0x80;
constexpr uint8_t kHasNote = 0x01;
constexpr uint8_t kHasInstrument = 0x02;
constexpr uint8_t kHasVolume = 0x04;
constexpr uint8_t kHasEffect = 0x08;
constexpr uint8_t kHasParameter = 0x10;
constexpr std::size_t kMostCellBytes = 5;

// XM notes: 1 is C-0, MIDI key kXmKeyLow; 97 releases the channel's note.
constexpr int kFirstNoteKey = kXmKeyLow - 1;
constexpr uint8_t kKeyOffNote = 97;

// An instrument header with samples: FT2's 263 bytes, the last 20 unused.
namespace instrument_field {
constexpr Field<4> kHeaderSize{0};
constexpr auto kName = after<22>(kHeaderSize);
constexpr auto kType = after<1>(kName);                 // 0
constexpr auto kSampleCount = after<2>(kType);          // 0..16
constexpr auto kSampleHeaderSize = after<4>(kSampleCount);  // 40
constexpr auto kKeymap = after<kKeymapKeys>(kSampleHeaderSize);  // a sample for each note
constexpr auto kVolumeEnvelope = after<48>(kKeymap);    // 12 points of two u16: tick, volume 0..64
constexpr auto kPanEnvelope = after<48>(kVolumeEnvelope);
constexpr auto kVolumePoints = after<1>(kPanEnvelope);
constexpr auto kPanPoints = after<1>(kVolumePoints);
constexpr auto kVolumeSustain = after<1>(kPanPoints);
constexpr auto kVolumeLoopStart = after<1>(kVolumeSustain);
constexpr auto kVolumeLoopEnd = after<1>(kVolumeLoopStart);
constexpr auto kPanSustain = after<1>(kVolumeLoopEnd);
constexpr auto kPanLoopStart = after<1>(kPanSustain);
constexpr auto kPanLoopEnd = after<1>(kPanLoopStart);
constexpr auto kVolumeType = after<1>(kPanLoopEnd);     // 0: no envelope; bit 0 on, bit 1 sustain
constexpr auto kPanType = after<1>(kVolumeType);
constexpr auto kVibratoType = after<1>(kPanType);      // 0: sine
constexpr auto kVibratoSweep = after<1>(kVibratoType);  // ticks to full depth
constexpr auto kVibratoDepth = after<1>(kVibratoSweep); // 0..15
constexpr auto kVibratoRate = after<1>(kVibratoDepth);  // 1/256 cycle a tick, 0..63
constexpr auto kFadeout = after<2>(kVibratoRate);       // volume lost a tick after a key-off, of 32768
constexpr auto kReserved = after<22>(kFadeout);
constexpr std::size_t kBytes = kReserved.end();
static_assert(kKeymap.offset == 33 && kFadeout.offset == 239);
static_assert(kBytes == 263);
}  // namespace instrument_field

// A sample header; lengths and loops count bytes.
namespace sample_field {
constexpr Field<4> kLengthBytes{0};
constexpr auto kLoopStartBytes = after<4>(kLengthBytes);
constexpr auto kLoopLengthBytes = after<4>(kLoopStartBytes);
constexpr auto kVolume = after<1>(kLoopLengthBytes);    // 0..64
constexpr auto kFinetune = after<1>(kVolume);           // signed, 1/128 semitone
constexpr auto kType = after<1>(kFinetune);             // bits 0..1 loop, bit 4 16-bit data
constexpr auto kPan = after<1>(kType);                  // 0 left .. 255 right
constexpr auto kRelativeNote = after<1>(kPan);          // signed semitones
constexpr auto kReserved = after<1>(kRelativeNote);
constexpr auto kName = after<22>(kReserved);
constexpr std::size_t kBytes = kName.end();
static_assert(kBytes == 40);
}  // namespace sample_field

constexpr std::size_t kEnvelopePointBytes = 4;  // tick u16, volume u16
constexpr uint8_t kEnvelopeOn = 0x01;
constexpr uint8_t kEnvelopeSustain = 0x02;

constexpr uint8_t kForwardLoop = 0x01;
constexpr uint8_t kSixteenBit = 0x10;

// Semitones from MOD's reference rate to XM's C-4 rate of 8363 Hz, in 1/128
// semitone: 12 * log2(8287.1369 / 8363) is -0.158 semitone, -20.2 128ths.
const double kReferenceOffset128 = 128.0 * 12.0 * std::log2(kReferenceRate / 8363.0);

// Players drop the lower three bits of a sample's finetune (FastTracker 2
// indexes its period table in 1/16 semitone), so only multiples of 8 sound
// as written.
constexpr int kFinetuneStep128 = 8;

// One cell's packed bytes at `to`; returns how many.
std::size_t pack_cell(uint8_t* to, const ChannelCell& cell) {
    const uint8_t note = cell.pitch != 0
        ? static_cast<uint8_t>(std::clamp(static_cast<int>(cell.pitch) - kFirstNoteKey, 1, kKeymapKeys))
        : cell.key_off ? kKeyOffNote : uint8_t{0};
    // Instrument numbers are 1..128; a stray larger one is left out rather than cut.
    const uint8_t instrument = cell.sample_number <= 128 ? static_cast<uint8_t>(cell.sample_number) : uint8_t{0};
    const auto command = static_cast<uint8_t>((cell.effect >> 8) & 0x0F);
    const auto parameter = static_cast<uint8_t>(cell.effect & 0xFF);
    uint8_t flags = kPackedCell;
    if (note != 0) flags |= kHasNote;
    if (instrument != 0) flags |= kHasInstrument;
    if (cell.volume != 0) flags |= kHasVolume;
    if (command != 0) flags |= kHasEffect;
    if (parameter != 0) flags |= kHasParameter;
    std::size_t n = 0;
    to[n++] = flags;
    if (note != 0) to[n++] = note;
    if (instrument != 0) to[n++] = instrument;
    if (cell.volume != 0) to[n++] = cell.volume;
    if (command != 0) to[n++] = command;
    if (parameter != 0) to[n++] = parameter;
    return n;
}

// The instruments the file stores: those in use, or for a song that plays
// none one with one empty sample, since libmikmod refuses a module without
// an instrument or without a sample.
std::vector<KeymapInstrument> stored_instruments(const SlotTable& slots) {
    if (!slots.instruments.empty()) return slots.instruments;
    return std::vector<KeymapInstrument>(1);
}

class XmHeader {
public:
    XmHeader(const RunSettings& settings, const SlotTable& slots, int channels) {
        uint8_t* header = bytes_.data();
        store_text(header, kIdText, "Extended Module: ");
        store_text(header, kTitle, settings.title);
        store(header, kEndOfText, 0x1A);
        store_text(header, kTrackerName, "kervo");
        store_le16(header, kVersion, kVersion0104);
        store_le32(header, kHeaderSize, kHeaderSizeValue);
        store_le16(header, kChannels, static_cast<uint16_t>(channels));
        store_le16(header, kInstrumentCount, static_cast<uint16_t>(stored_instruments(slots).size()));
        store_le16(header, kFlags, kLinearFrequencies);
        store_le16(header, kDefaultSpeed, kStartSpeed);
        store_le16(header, kDefaultBpm, kStartBpm);
    }

    // The count of stored patterns, and the stored pattern of each order
    // position.
    void set_patterns(uint16_t patterns, const std::vector<uint16_t>& orders) {
        uint8_t* header = bytes_.data();
        const std::size_t length = std::min<std::size_t>(orders.size(), kOrderTable.width);
        store_le16(header, kSongLength, static_cast<uint16_t>(length));
        store_le16(header, kPatternCount, patterns);
        for (std::size_t p = 0; p < length; ++p) header[kOrderTable.offset + p] = static_cast<uint8_t>(orders[p]);
    }

    // The order players go on at after the last.
    void set_restart(uint16_t order) { store_le16(bytes_.data(), kRestart, order); }

    // Whether the output can seek is asked after the text and version, so
    // that a pipe or a terminal fails before any pattern is made.
    void write_first(ModuleOutput& out) const {
        out.write(bytes_.data(), kHeaderSize.offset);
        out.require_seekable();
        out.write(bytes_.data() + kHeaderSize.offset, bytes_.size() - kHeaderSize.offset);
    }
    void rewrite(ModuleOutput& out) const {
        out.seek(0);
        out.write(bytes_.data(), bytes_.size());
    }

private:
    std::array<uint8_t, kHeaderBytes> bytes_{};
};

// The BPM that most of the song's time plays at, following its tempo
// changes as the pattern generator turns them into speed and BPM: an
// envelope's points are player ticks, 2.5 / BPM seconds each, and of the
// tempos a song plays they can be timed for one only. Only the rows before
// `end_row`, those the module's patterns hold, count: the song past them is
// not heard, and a reader that stores no more than those rows must time the
// envelopes as one that stores every row does.
uint16_t main_bpm(const Timeline& timeline, uint64_t end_row) {
    SpeedBpm current{kStartSpeed, kStartBpm};
    const uint32_t midi_default = tempo_rows_per_minute(std::max<uint16_t>(timeline.ticks_per_row, 1),
                                                        timeline.division, kMidiDefaultTempo);
    const uint16_t tempo = timeline.default_tempo != 0
        ? timeline.default_tempo
        : static_cast<uint16_t>(std::clamp<uint32_t>(midi_default, 1, 0xFFFF));
    current = tempo_to_speed(tempo, current.speed);
    std::map<uint16_t, double> seconds;
    uint32_t since = 0;
    uint64_t end = 0;  // the row after the last one counted
    for (const TimelineRow* row = timeline.first; row != nullptr && row->time < end_row; row = row->next) {
        end = row->time + 1;
        for (const NoteEvent* event = row->events; event != nullptr; event = event->next) {
            if (event->note != kTempoEvent) continue;
            // The latest change in a row stands first and holds at its end.
            seconds[current.bpm] += (row->time - since) * current.speed * 2.5 / current.bpm;
            since = row->time;
            current = tempo_to_speed(static_cast<uint16_t>(std::clamp<uint32_t>(event->duration, 1, 0xFFFF)),
                                     current.speed);
            break;
        }
    }
    if (end > since) seconds[current.bpm] += static_cast<double>(end - since) * current.speed * 2.5 / current.bpm;
    uint16_t best = current.bpm;
    double longest = -1;
    for (const auto& [bpm, time] : seconds) {
        if (time > longest) best = bpm, longest = time;
    }
    return best;
}

// Stores an instrument's volume envelope and vibrato in its header.
void store_envelope(uint8_t* header, const XmEnvelope& envelope) {
    for (std::size_t i = 0; i < envelope.points.size(); ++i) {
        uint8_t* point = header + instrument_field::kVolumeEnvelope.offset + kEnvelopePointBytes * i;
        set_le16(point, envelope.points[i].tick);
        set_le16(point + 2, envelope.points[i].volume);
    }
    if (!envelope.points.empty()) {
        store(header, instrument_field::kVolumePoints, static_cast<uint8_t>(envelope.points.size()));
        store(header, instrument_field::kVolumeSustain, envelope.sustain);
        store(header, instrument_field::kVolumeType, kEnvelopeOn | kEnvelopeSustain);
    }
    store_le16(header, instrument_field::kFadeout, envelope.fadeout);
    store(header, instrument_field::kVibratoSweep, envelope.vibrato_sweep);
    store(header, instrument_field::kVibratoDepth, envelope.vibrato_depth);
    store(header, instrument_field::kVibratoRate, envelope.vibrato_rate);
}

// One instrument's header and the headers of its samples, as one block.
std::vector<uint8_t> instrument_block(const KeymapInstrument& instrument, uint16_t bpm) {
    // An instrument without samples (the stand-in of a song without any) gets
    // one empty sample header: no sound, no data.
    const std::size_t headers = std::max<std::size_t>(instrument.samples.size(), 1);
    std::vector<uint8_t> block(instrument_field::kBytes + headers * sample_field::kBytes, 0);
    uint8_t* header = block.data();
    store_le32(header, instrument_field::kHeaderSize, static_cast<uint32_t>(instrument_field::kBytes));
    store_text(header, instrument_field::kName, std::string_view(instrument.name.data(), instrument.name.size()));
    store_le16(header, instrument_field::kSampleCount, static_cast<uint16_t>(headers));
    store_le32(header, instrument_field::kSampleHeaderSize, static_cast<uint32_t>(sample_field::kBytes));
    for (std::size_t k = 0; k < instrument.keymap.size(); ++k)
        header[instrument_field::kKeymap.offset + k] = instrument.keymap[k];
    if (instrument.shape != nullptr) store_envelope(header, xm_envelope(*instrument.shape, bpm));
    for (std::size_t s = 0; s < instrument.samples.size(); ++s) {
        const Instrument& sample = *instrument.samples[s];
        uint8_t* at = header + instrument_field::kBytes + s * sample_field::kBytes;
        const XmTuning tuning = xm_tuning(sample);
        store(at, sample_field::kVolume, kMaxVolume);
        store(at, sample_field::kFinetune, static_cast<uint8_t>(tuning.finetune));
        // The middle unless `pan` found where the instrument's notes stand.
        store(at, sample_field::kPan, instrument.pan);
        store(at, sample_field::kRelativeNote, static_cast<uint8_t>(tuning.relative_note));
        store_text(at, sample_field::kName, sample.name);
    }
    return block;
}

// Sets a sample header's length, loop and depth once its data is written.
// The loop of a `sample` line counts words of two 8-bit frames, as in MOD;
// a loop of one word or none plays no loop, as MOD players take it, and a
// loop is cut to the sample's end.
void set_sample_length(uint8_t* at, const Instrument& sample, const DeltaSample& copied) {
    const uint32_t frame_bytes = copied.sixteen_bit ? 2 : 1;
    store_le32(at, sample_field::kLengthBytes, copied.frames * frame_bytes);
    const uint32_t loop_start = 2u * sample.loop_start;
    const uint32_t loop_length =
        loop_start < copied.frames ? std::min<uint32_t>(2u * sample.loop_length, copied.frames - loop_start) : 0;
    uint8_t type = copied.sixteen_bit ? kSixteenBit : 0;
    if (sample.loop_length > 1 && loop_length > 0) {
        store_le32(at, sample_field::kLoopStartBytes, loop_start * frame_bytes);
        store_le32(at, sample_field::kLoopLengthBytes, loop_length * frame_bytes);
        type |= kForwardLoop;
    }
    store(at, sample_field::kType, type);
}

// Every instrument with its sample headers and data, at the end of `out`,
// which is `offset` bytes long. Each block of headers goes out first and
// again once its samples' lengths are known.
void write_instruments(const SlotTable& slots, const RunSettings& settings, ModuleOutput& out,
                       const Console& console, uint64_t offset, uint16_t bpm) {
    const SampleProgress progress(slots, settings, console);
    for (const KeymapInstrument& instrument : stored_instruments(slots)) {
        std::vector<uint8_t> block = instrument_block(instrument, bpm);
        const uint64_t block_offset = offset;
        out.seek_end();
        out.write(block);
        offset += block.size();
        for (std::size_t s = 0; s < instrument.samples.size(); ++s) {
            const Instrument& sample = *instrument.samples[s];
            const DeltaSample copied = copy_delta_sample(out, sample.path, slots.traits.sample_frames);
            set_sample_length(block.data() + instrument_field::kBytes + s * sample_field::kBytes, sample, copied);
            offset += uint64_t{copied.frames} * (copied.sixteen_bit ? 2 : 1);
            progress.sample_written();
        }
        out.seek(block_offset);
        out.write(block);
    }
    progress.finish();
}

}  // namespace

namespace {

// Where an envelope's fall ends: 96 dB below full volume, what 16-bit audio
// holds, is silence. XM's envelope volumes are whole steps of 1/64, the
// lowest above 0 36 dB down: a fall stops at the point where half a step
// (42 dB down) is reached, with volume 0.
constexpr double kSilenceDb = -96.0;
const double kZeroDb = 20.0 * std::log10(0.5 / kMaxVolume);
constexpr std::size_t kEnvelopePoints = 12;
// A fadeout takes its value off 32768 each tick, the largest 0xFFF.
constexpr double kFadeoutFull = 32768.0;
constexpr long kMostFadeout = 0xFFF;
constexpr double kFadeoutShare = 0.38;
constexpr uint16_t kLastTick = 0xFFFF;

double volume_db(int volume) { return volume > 0 ? 20.0 * std::log10(double(volume) / kMaxVolume) : kSilenceDb; }

class EnvelopeBuilder {
public:
    explicit EnvelopeBuilder(uint16_t bpm) : ticks_per_ms_(bpm / 2500.0) {}

    // A point at `ms`, at least a tick after the one before.
    void add(double ms, int volume) {
        long tick = std::lround(ms * ticks_per_ms_);
        if (!points_.empty()) tick = std::max<long>(tick, long{points_.back().tick} + 1);
        points_.push_back(XmEnvelope::Point{static_cast<uint16_t>(std::min<long>(tick, kLastTick)),
                                            static_cast<uint16_t>(std::clamp(volume, 0, int{kMaxVolume}))});
    }
    // A fall from `from_db` at the last point that is even in decibels and
    // reaches `to_db` `duration_ms` later, in at most `count` points of equal
    // steps, no closer than a tick; below kZeroDb it ends at volume 0.
    void fall(double from_db, double to_db, double duration_ms, std::size_t count) {
        const double from_ms = points_.back().tick / ticks_per_ms_;
        const double end_db = std::max(to_db, kZeroDb);
        const double end_ms =
            to_db < from_db ? from_ms + duration_ms * (from_db - end_db) / (from_db - to_db) : from_ms;
        const auto ticks = static_cast<std::size_t>(std::max(1.0, std::floor((end_ms - from_ms) * ticks_per_ms_)));
        count = std::clamp<std::size_t>(ticks, 1, std::max<std::size_t>(count, 1));
        for (std::size_t i = 1; i <= count; ++i) {
            const double f = double(i) / double(count);
            const double db = from_db + (end_db - from_db) * f;
            add(from_ms + (end_ms - from_ms) * f,
                db <= kZeroDb ? 0 : static_cast<int>(std::lround(kMaxVolume * std::pow(10.0, db / 20.0))));
        }
    }
    std::vector<XmEnvelope::Point>& points() { return points_; }
    std::size_t left() const { return kEnvelopePoints - points_.size(); }

private:
    double ticks_per_ms_;
    std::vector<XmEnvelope::Point> points_;
};

}  // namespace

XmEnvelope xm_envelope(const Instrument& sample, uint16_t bpm) {
    XmEnvelope shape;
    bpm = std::max<uint16_t>(bpm, 1);
    if (sample.envelope) {
        const VolumeEnvelope& e = *sample.envelope;
        EnvelopeBuilder builder(bpm);
        double ms = 0;
        if (e.attack_ms > 0) {
            builder.add(0, 0);
            ms += e.attack_ms;
        }
        builder.add(ms, kMaxVolume);
        if (e.hold_ms > 0) {
            ms += e.hold_ms;
            builder.add(ms, kMaxVolume);
        }
        const double sustain_db = volume_db(e.sustain);
        if (e.sustain < kMaxVolume) {
            // With a sustain level above silence the points left are shared
            // between the decay and the release; the decay to silence takes them all.
            const std::size_t count = e.sustain > 0 ? builder.left() / 2 : builder.left();
            builder.fall(0.0, sustain_db, std::max<double>(e.decay_ms, 1.0), count);
            if (e.sustain > 0) builder.points().back().volume = e.sustain;
        }
        shape.sustain = static_cast<uint8_t>(builder.points().size() - 1);
        const double release_ms = std::max<double>(e.release_ms, 1.0);
        if (e.sustain > 0) {
            // The release falls as fast as from full volume, from the sustain level.
            builder.fall(sustain_db, kSilenceDb, release_ms * (sustain_db - kSilenceDb) / -kSilenceDb, builder.left());
        } else {
            // A note that dies away while held (a piano's) has its envelope
            // end at silence, and an XM envelope cannot leave it for a
            // release at the key-off. A note released in its decay gets no
            // key-off but volume steps (pattern/tails.h); for a key-off after
            // the decay the fadeout, a fall even in volume from the key-off
            // on, stands in. Ending at 0.38 of the release's time
            // makes its loudness nearest the even fall in decibels down to 40
            // dB below, 15 dB off in the worst tenth of that time (a fall even
            // in volume is slower at first, then faster).
            const double fade_ticks = std::max(1.0, kFadeoutShare * release_ms * bpm / 2500.0);
            shape.fadeout =
                static_cast<uint16_t>(std::clamp<long>(std::lround(kFadeoutFull / fade_ticks), 1, kMostFadeout));
        }
        shape.points = builder.points();
    }
    if (sample.vibrato && sample.vibrato->depth_cents > 0 && sample.vibrato->rate_centihertz > 0) {
        const AutoVibrato& v = *sample.vibrato;
        shape.vibrato_sweep = static_cast<uint8_t>(std::clamp<long>(std::lround(v.delay_ms * bpm / 2500.0), 0, 255));
        shape.vibrato_depth = static_cast<uint8_t>(
            std::clamp<long>(std::lround(v.depth_cents / kVibratoCentsPerDepth), 1, kDeepestVibrato));
        // A tick a second is bpm / 2.5, a swing 256 positions.
        shape.vibrato_rate = static_cast<uint8_t>(
            std::clamp<long>(std::lround(v.rate_centihertz / 100.0 * 256.0 * 2.5 / bpm), 1, kFastestVibrato));
    }
    return shape;
}

XmTuning xm_tuning(const Instrument& instrument) {
    // The whole tuning in 1/128 semitone, rounded to the nearest step players
    // sound. A base note far from the keys (a wild `sample` line) is held to
    // what the relative note's byte holds.
    const double exact = 128.0 * (60.0 - instrument.base_note) + 16.0 * instrument.finetune + kReferenceOffset128;
    const auto total = kFinetuneStep128 * static_cast<int64_t>(std::lround(exact / kFinetuneStep128));
    const int64_t held = std::clamp<int64_t>(total, -128 * 128, 127 * 128 + 64 - kFinetuneStep128);
    const int64_t semitones = (held + 64) >= 0 ? (held + 64) / 128 : -((-(held + 64) + 127) / 128);
    return XmTuning{static_cast<int8_t>(semitones), static_cast<int8_t>(held - 128 * semitones)};
}

void XmPatternWriter::put_pattern(const Pattern& pattern) { put_first_rows(pattern, kRowsPerPattern); }

void XmPatternWriter::put_first_rows(const Pattern& pattern, int rows) {
    rows = std::clamp(rows, 1, kRowsPerPattern);
    std::array<uint8_t, pattern_field::kBytes + kRowsPerPattern * kMaxChannels * kMostCellBytes> bytes{};
    std::size_t n = pattern_field::kBytes;
    for (int r = 0; r < rows; ++r) {
        const PatternRow& row = pattern.rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < pattern.channels; ++c) n += pack_cell(bytes.data() + n, row[static_cast<std::size_t>(c)]);
    }
    store_le32(bytes.data(), pattern_field::kHeaderLength, static_cast<uint32_t>(pattern_field::kBytes));
    store_le16(bytes.data(), pattern_field::kRows, static_cast<uint16_t>(rows));
    // At most 64 rows of 32 cells of 5 bytes: 10240, which 16 bits hold.
    store_le16(bytes.data(), pattern_field::kPackedBytes, static_cast<uint16_t>(n - pattern_field::kBytes));
    const PatternStore::Placed placed = store_.place(bytes.data(), n);
    if (placed.is_new) {
        out_.write(bytes.data(), n);
        bytes_ += n;
    }
    orders_.push_back(placed.number);
}

void write_xm(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
              ModuleOutput& out, const Console& console) {
    const int channels = std::clamp<int>(settings.maxchan, 1, kMaxChannels);
    XmHeader header(settings, slots, channels);
    header.write_first(out);

    XmPatternWriter patterns(out, settings.reuse != 0);
    // The order table's 256 entries bound the song, whatever the traits say.
    const auto limit = static_cast<uint16_t>(std::clamp<int>(slots.traits.patterns, 1, kOrderTable.width));
    const std::optional<LoopRows> loop =
        settings.loop != 0 ? loop_rows(timeline, limit, static_cast<uint16_t>(kOrderTable.width)) : std::nullopt;
    // With `reuse`, patterns on the song's bars: XM patterns may be shorter.
    const PatternLayout layout =
        settings.reuse != 0 ? PatternLayout(timeline, loop ? loop->start_row : 0,
                                            loop ? loop->end_row : last_generated_row(timeline, limit),
                                            static_cast<uint16_t>(kOrderTable.width))
                            : PatternLayout();
    LoopSink laid_out(
        patterns, [&](const Pattern& pattern, int rows) { patterns.put_first_rows(pattern, rows); }, loop, false,
        layout);
    generate_patterns(timeline, slots, settings, limit, laid_out, console);
    laid_out.finish();
    header.set_patterns(patterns.stored(), patterns.orders());
    if (loop) header.set_restart(laid_out.start_order());
    header.rewrite(out);

    // Only a configuration with envelope or autovibrato lines needs the tempo.
    const bool shaped = std::any_of(slots.instruments.begin(), slots.instruments.end(), [](const KeymapInstrument& i) {
        return i.shape != nullptr && (i.shape->envelope || i.shape->vibrato);
    });
    write_instruments(slots, settings, out, console, kHeaderBytes + patterns.bytes(),
                      shaped ? main_bpm(timeline, uint64_t{limit} * kRowsPerPattern) : kStartBpm);
}

}  // namespace kervo
