#include "module/xm_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "module/layout.h"
#include "module/sample_data.h"
#include "module/song_end.h"
#include "pattern/generator.h"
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

// XM notes: 1 is C-0, MIDI key kXmKeyLow.
constexpr int kFirstNoteKey = kXmKeyLow - 1;

// An instrument header with samples: FT2's 263 bytes, the last 20 unused.
namespace instrument_field {
constexpr Field<4> kHeaderSize{0};
constexpr auto kName = after<22>(kHeaderSize);
constexpr auto kType = after<1>(kName);                 // 0
constexpr auto kSampleCount = after<2>(kType);          // 0..16
constexpr auto kSampleHeaderSize = after<4>(kSampleCount);  // 40
constexpr auto kKeymap = after<kKeymapKeys>(kSampleHeaderSize);  // a sample for each note
constexpr auto kVolumeEnvelope = after<48>(kKeymap);    // 12 points of two u16: unused
constexpr auto kPanEnvelope = after<48>(kVolumeEnvelope);
constexpr auto kVolumePoints = after<1>(kPanEnvelope);
constexpr auto kPanPoints = after<1>(kVolumePoints);
constexpr auto kVolumeSustain = after<1>(kPanPoints);
constexpr auto kVolumeLoopStart = after<1>(kVolumeSustain);
constexpr auto kVolumeLoopEnd = after<1>(kVolumeLoopStart);
constexpr auto kPanSustain = after<1>(kVolumeLoopEnd);
constexpr auto kPanLoopStart = after<1>(kPanSustain);
constexpr auto kPanLoopEnd = after<1>(kPanLoopStart);
constexpr auto kVolumeType = after<1>(kPanLoopEnd);     // 0: no envelope
constexpr auto kPanType = after<1>(kVolumeType);
constexpr auto kVibratoType = after<1>(kPanType);
constexpr auto kVibratoSweep = after<1>(kVibratoType);
constexpr auto kVibratoDepth = after<1>(kVibratoSweep);
constexpr auto kVibratoRate = after<1>(kVibratoDepth);
constexpr auto kFadeout = after<2>(kVibratoRate);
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

constexpr uint8_t kForwardLoop = 0x01;
constexpr uint8_t kSixteenBit = 0x10;

// Semitones from MOD's reference rate to XM's C-4 rate of 8363 Hz, in 1/128
// semitone: 12 * log2(8287.1369 / 8363) is -0.158 semitone.
const int kReferenceOffset128 =
    static_cast<int>(std::lround(128.0 * 12.0 * std::log2(kReferenceRate / 8363.0)));

// One cell's packed bytes at `to`; returns how many.
std::size_t pack_cell(uint8_t* to, const ChannelCell& cell) {
    const uint8_t note = cell.pitch != 0
        ? static_cast<uint8_t>(std::clamp(static_cast<int>(cell.pitch) - kFirstNoteKey, 1, kKeymapKeys))
        : uint8_t{0};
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

// One instrument's header and the headers of its samples, as one block.
std::vector<uint8_t> instrument_block(const KeymapInstrument& instrument) {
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
                       const Console& console, uint64_t offset) {
    const SampleProgress progress(slots, settings, console);
    for (const KeymapInstrument& instrument : stored_instruments(slots)) {
        std::vector<uint8_t> block = instrument_block(instrument);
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

XmTuning xm_tuning(const Instrument& instrument) {
    // The whole tuning in 1/128 semitone. A base note far from the keys (a
    // wild `sample` line) is held to what the relative note's byte holds.
    const int64_t total = 128 * (60 - int64_t{instrument.base_note}) + 16 * int64_t{instrument.finetune} +
                          kReferenceOffset128;
    const int64_t held = std::clamp<int64_t>(total, -128 * 128, 127 * 128 + 63);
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

    write_instruments(slots, settings, out, console, kHeaderBytes + patterns.bytes());
}

}  // namespace kervo
