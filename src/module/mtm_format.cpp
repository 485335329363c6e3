#include "module/mtm_format.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "module/layout.h"
#include "module/sample_data.h"
#include "module/song_end.h"
#include "pattern/generator.h"

namespace kervo {
namespace {

// The file's first 66 bytes.
constexpr Field<3> kMagic{0};                          // "MTM"
constexpr auto kVersion = after<1>(kMagic);            // 0x10: version 1.0
constexpr auto kTitle = after<20>(kVersion);
constexpr auto kTrackCount = after<2>(kTitle);         // little-endian; track 0 not counted
constexpr auto kLastPattern = after<1>(kTrackCount);
constexpr auto kLastOrder = after<1>(kLastPattern);
constexpr auto kCommentBytes = after<2>(kLastOrder);   // little-endian
constexpr auto kSampleCount = after<1>(kCommentBytes);
constexpr auto kAttribute = after<1>(kSampleCount);    // 0: no flags
constexpr auto kRowsPerTrack = after<1>(kAttribute);   // the rows of every pattern
constexpr auto kChannelCount = after<1>(kRowsPerTrack);
constexpr auto kPanPositions = after<32>(kChannelCount);  // one a channel, 0 left to 15 right
constexpr std::size_t kFixedHeaderBytes = kPanPositions.end();
static_assert(kFixedHeaderBytes == 66);

constexpr uint8_t kVersion10 = 0x10;
constexpr uint8_t kPanLeft = 0;
constexpr uint8_t kPanRight = 15;

// One sample header, 37 bytes, after the fixed header: only the used slots
// have one. Lengths and loops count bytes.
namespace sample_field {
constexpr Field<22> kName{0};
constexpr auto kLengthBytes = after<4>(kName);           // little-endian, as both loop fields
constexpr auto kLoopStartBytes = after<4>(kLengthBytes);
constexpr auto kLoopEndBytes = after<4>(kLoopStartBytes);
constexpr auto kFinetune = after<1>(kLoopEndBytes);      // signed
constexpr auto kVolume = after<1>(kFinetune);            // 0..64
constexpr auto kAttribute = after<1>(kVolume);           // 0: 8-bit data
constexpr std::size_t kBytes = kAttribute.end();
static_assert(kBytes == 37);
}  // namespace sample_field

// The order list follows the sample headers: 128 pattern numbers.
constexpr std::size_t kOrderListBytes = kMaxPatterns;

// A cell: note in the top 6 bits and the sample number's top 2 bits, then the
// sample number's low nibble and the effect command, then the effect parameter.
constexpr std::size_t kCellBytes = 3;
constexpr std::size_t kTrackBytes = kRowsPerPattern * kCellBytes;
static_assert(kTrackBytes == 192);

// The sequencing table names the tracks of each pattern: 32 track numbers,
// whatever the channel count, track 0 being the empty track.
constexpr int kSequenceEntries = 32;
constexpr uint16_t kEmptyTrack = 0;

void put_cell(uint8_t* cell, const ChannelCell& content) {
    // MTM notes count from the lowest module pitch, so a note there shares
    // the note field of no note at all.
    const auto note = static_cast<uint16_t>(content.pitch != 0 ? content.pitch - kExtendedPitchLow : 0);
    const auto command = static_cast<uint8_t>((content.effect >> 8) & 0x0F);
    cell[0] = static_cast<uint8_t>(((note << 2) & 0xFF) | ((content.sample_number & 0x30) >> 4));
    cell[1] = static_cast<uint8_t>(((content.sample_number & 0x0F) << 4) | command);
    cell[2] = static_cast<uint8_t>(content.effect & 0xFF);
}

// The header, the used slots' sample headers and the order list: everything
// before the tracks.
class MtmHeader {
public:
    MtmHeader(const RunSettings& settings, const SlotTable& slots, int channels)
        : used_(slots.used_slots),
          bytes_(kFixedHeaderBytes + used_ * sample_field::kBytes + kOrderListBytes, 0) {
        uint8_t* header = bytes_.data();
        store_text(header, kMagic, "MTM");
        store(header, kVersion, kVersion10);
        store_text(header, kTitle, settings.title);
        store(header, kSampleCount, static_cast<uint8_t>(used_));
        store(header, kRowsPerTrack, static_cast<uint8_t>(kRowsPerPattern));
        store(header, kChannelCount, static_cast<uint8_t>(channels));
        // Channels alternate left and right, channel 1 on the left.
        for (std::size_t c = 0; c < kPanPositions.width; ++c)
            header[kPanPositions.offset + c] = c % 2 == 0 ? kPanLeft : kPanRight;
        for (std::size_t s = 0; s < used_; ++s) {
            const SampleSlot& slot = slots.slots[s];
            const Instrument& instrument = *slot.instrument;
            uint8_t* sample = sample_header(s);
            store_text(sample, sample_field::kName, std::string_view(slot.name.data(), slot.name.size()));
            store_le32(sample, sample_field::kLoopStartBytes, 2u * instrument.loop_start);
            store_le32(sample, sample_field::kLoopEndBytes,
                       2u * (uint32_t{instrument.loop_start} + instrument.loop_length));
            store(sample, sample_field::kFinetune, static_cast<uint8_t>(instrument.finetune));
            store(sample, sample_field::kVolume, static_cast<uint8_t>(slot.default_volume));
        }
    }

    // The counts of what is stored, and the stored pattern of each order
    // position.
    void set_patterns(uint16_t tracks, uint16_t patterns, const std::vector<uint16_t>& orders) {
        uint8_t* header = bytes_.data();
        const std::size_t length = std::min<std::size_t>(orders.size(), kOrderListBytes);
        store_le16(header, kTrackCount, tracks);
        store(header, kLastPattern, static_cast<uint8_t>(patterns - 1));
        store(header, kLastOrder, static_cast<uint8_t>(length - 1));
        uint8_t* order_list = bytes_.data() + order_list_offset();
        for (std::size_t p = 0; p < length; ++p) order_list[p] = static_cast<uint8_t>(orders[p]);
    }

    // The channels' pans at the start where the generator chose them (with
    // `pan`); the others keep the layout above.
    void set_start_pans(const std::array<int16_t, kMaxChannels>& steps) {
        for (std::size_t c = 0; c < kPanPositions.width && c < steps.size(); ++c)
            if (steps[c] >= 0) bytes_[kPanPositions.offset + c] = static_cast<uint8_t>(steps[c] & 0x0F);
    }

    void set_sample_lengths(const std::array<uint16_t, kSlotCount>& words) {
        for (std::size_t s = 0; s < used_; ++s) store_le32(sample_header(s), sample_field::kLengthBytes, 2u * words[s]);
    }

    // Where the file begins. Whether the output can seek is asked between the
    // sample headers and the order list, so that a pipe or a terminal fails
    // before any track is made, with the header and sample headers as all it
    // is sent.
    void write_first(ModuleOutput& out) const {
        const std::size_t orders = order_list_offset();
        out.write(bytes_.data(), orders);
        out.require_seekable();
        out.write(bytes_.data() + orders, bytes_.size() - orders);
    }
    // Over itself, as a count becomes known.
    void rewrite(ModuleOutput& out) const {
        out.seek(0);
        out.write(bytes_);
    }

private:
    std::size_t order_list_offset() const { return kFixedHeaderBytes + used_ * sample_field::kBytes; }
    uint8_t* sample_header(std::size_t s) { return bytes_.data() + kFixedHeaderBytes + s * sample_field::kBytes; }

    std::size_t used_;
    std::vector<uint8_t> bytes_;
};

}  // namespace

void MtmTrackWriter::put_pattern(const Pattern& pattern) {
    std::array<uint8_t, kMaxChannels * kTrackBytes> bytes;
    // The pattern's entry of the sequencing table: channels past the last
    // play the empty track.
    std::array<uint8_t, kSequenceEntries * 2> entry{};
    std::size_t new_bytes = 0;
    for (int c = 0; c < pattern.channels && c < kSequenceEntries; ++c) {
        uint8_t* track = bytes.data() + new_bytes;
        uint8_t* cell = track;
        for (const PatternRow& row : pattern.rows) {
            put_cell(cell, row[static_cast<std::size_t>(c)]);
            cell += kCellBytes;
        }
        uint16_t number = kEmptyTrack;
        if (!share_ || std::any_of(track, cell, [](uint8_t b) { return b != 0; })) {
            const PatternStore::Placed placed = tracks_.place(track, kTrackBytes);
            number = placed.number;
            if (placed.is_new) new_bytes += kTrackBytes;
        }
        set_le16(entry.data() + 2 * c, number);
    }
    if (new_bytes != 0) out_.write(bytes.data(), new_bytes);
    const PatternStore::Placed placed = patterns_.place(entry.data(), entry.size());
    if (placed.is_new) sequencing_table_.insert(sequencing_table_.end(), entry.begin(), entry.end());
    orders_.push_back(placed.number);
}

void write_mtm(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
               ModuleOutput& out, const Console& console) {
    const int channels = std::clamp<int>(settings.maxchan, 1, kMaxChannels);
    // The header goes out with the counts that only the patterns and the sample
    // data will tell, and again as each becomes known.
    MtmHeader header(settings, slots, channels);
    header.write_first(out);

    MtmTrackWriter tracks(out, settings.reuse != 0);
    // Every track has the header's 64 rows: with `loop` a pattern break ends the song.
    const std::optional<LoopRows> loop =
        settings.loop != 0 ? loop_rows(timeline, kMaxPatterns, kMaxPatterns) : std::nullopt;
    LoopSink laid_out(tracks, [&](const Pattern& pattern, int) { tracks.put_pattern(pattern); }, loop, true);
    generate_patterns(timeline, slots, settings, kMaxPatterns, laid_out, console);
    laid_out.finish();
    out.write(tracks.sequencing_table());
    // No comment: its length stays 0.
    header.set_patterns(tracks.stored_tracks(), tracks.stored_patterns(), tracks.orders());
    header.set_start_pans(tracks.start_pans);
    header.rewrite(out);

    header.set_sample_lengths(write_sample_data(slots, SampleSigns::kUnsigned, settings, out, console));
    header.rewrite(out);
}

}  // namespace kervo
