#include "module/mod_format.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "module/layout.h"
#include "module/sample_data.h"
#include "module/song_end.h"
#include "pattern/generator.h"
#include "pattern/pitch_slides.h"

namespace kervo {
namespace {

// One sample header, 30 bytes; lengths and loops count 16-bit words.
namespace sample_field {
constexpr Field<22> kName{0};
constexpr auto kLengthWords = after<2>(kName);               // big-endian
constexpr auto kFinetune = after<1>(kLengthWords);           // low nibble: -8..7 in two's complement
constexpr auto kVolume = after<1>(kFinetune);                // 0..64
constexpr auto kLoopStartWords = after<2>(kVolume);          // big-endian
constexpr auto kLoopLengthWords = after<2>(kLoopStartWords); // big-endian
constexpr std::size_t kBytes = kLoopLengthWords.end();
static_assert(kBytes == 30);
}  // namespace sample_field

// The file from its first byte up to the patterns.
constexpr Field<20> kTitle{0};
constexpr auto kSampleHeaders = after<kSlotCount * sample_field::kBytes>(kTitle);
constexpr auto kSongLength = after<1>(kSampleHeaders);  // orders played
constexpr auto kRestart = after<1>(kSongLength);
constexpr auto kOrderList = after<kMaxPatterns>(kRestart);  // pattern numbers
constexpr auto kSignature = after<4>(kOrderList);
constexpr std::size_t kHeaderBytes = kSignature.end();
static_assert(kSignature.offset == kModSignatureOffset, "players look for the signature at offset 1080");
static_assert(kHeaderBytes == 1084);

// The restart byte Protracker itself writes; players read it as no restart position.
constexpr uint8_t kNoRestart = 127;

}  // namespace

// The signature tells players the channel count: TDZ1 to TDZ3, M!K! for 4,
// then 5CHN to 9CHN and 10CH to 32CH, the tags trackers write for each count.
std::string mod_signature(int channels) {
    switch (channels) {
    case 1: return "TDZ1";
    case 2: return "TDZ2";
    case 3: return "TDZ3";
    case 4: return "M!K!";
    default: break;
    }
    if (channels >= 5 && channels <= 9) return std::to_string(channels) + "CHN";
    return std::to_string(channels) + "CH";  // 10..32
}

namespace {

// A cell: sample number high nibble and 12-bit period, then sample number
// low nibble and effect command, then the effect parameter.
constexpr std::size_t kCellBytes = 4;

void put_cell(uint8_t* cell, const ChannelCell& content) {
    // Pitches past the table play as its last entry.
    const uint16_t period = kAmigaPeriods[std::min<std::size_t>(content.pitch, kAmigaPeriods.size() - 1)];
    // Effect words keep bits 15..12 clear; the mask keeps a stray one out of the sample nibble.
    const auto command = static_cast<uint8_t>((content.effect >> 8) & 0x0F);
    cell[0] = static_cast<uint8_t>((content.sample_number & 0xF0) | (period >> 8));  // period: 12 bits
    cell[1] = static_cast<uint8_t>(period & 0xFF);
    cell[2] = static_cast<uint8_t>(((content.sample_number & 0x0F) << 4) | command);
    cell[3] = static_cast<uint8_t>(content.effect & 0xFF);
}

class ModHeader {
public:
    ModHeader(const RunSettings& settings, const SlotTable& slots, int channels) {
        store_text(bytes_.data(), kTitle, settings.title);
        for (int s = 0; s < kSlotCount; ++s) {
            const SampleSlot& slot = slots.slots[static_cast<std::size_t>(s)];
            uint8_t* header = sample_header(s);
            store_text(header, sample_field::kName, std::string_view(slot.name.data(), slot.name.size()));
            // A free slot has its name alone: no sound, volume or loop.
            if (s >= slots.used_slots) continue;
            store(header, sample_field::kFinetune, static_cast<uint8_t>(slot.instrument->finetune & 0x0F));
            store(header, sample_field::kVolume, static_cast<uint8_t>(slot.default_volume));
            store_be16(header, sample_field::kLoopStartWords, slot.instrument->loop_start);
            store_be16(header, sample_field::kLoopLengthWords, slot.instrument->loop_length);
        }
        store(bytes_.data(), kRestart, kNoRestart);
        store_text(bytes_.data(), kSignature, mod_signature(channels));
    }

    // The stored pattern of each order position; players take the count of
    // stored patterns from the highest number in the list.
    void set_orders(const std::vector<uint16_t>& orders) {
        const std::size_t length = std::min<std::size_t>(orders.size(), kOrderList.width);
        store(bytes_.data(), kSongLength, static_cast<uint8_t>(length));
        for (std::size_t p = 0; p < length; ++p) bytes_[kOrderList.offset + p] = static_cast<uint8_t>(orders[p]);
    }

    void set_sample_lengths(const std::array<uint16_t, kSlotCount>& words) {
        for (int s = 0; s < kSlotCount; ++s)
            store_be16(sample_header(s), sample_field::kLengthWords, words[static_cast<std::size_t>(s)]);
    }

    // Where the file begins. Whether the output can seek is asked between the
    // sample headers and the order list, so that a pipe or a terminal fails
    // before any pattern is made, with the title and sample headers as all it
    // is sent.
    void write_first(ModuleOutput& out) const {
        out.write(bytes_.data(), kSongLength.offset);
        out.require_seekable();
        out.write(bytes_.data() + kSongLength.offset, bytes_.size() - kSongLength.offset);
    }
    // Over itself, as a count becomes known.
    void rewrite(ModuleOutput& out) const {
        out.seek(0);
        out.write(bytes_.data(), bytes_.size());
    }

private:
    uint8_t* sample_header(int s) {
        return bytes_.data() + kSampleHeaders.offset + static_cast<std::size_t>(s) * sample_field::kBytes;
    }

    std::array<uint8_t, kHeaderBytes> bytes_{};
};

}  // namespace

void ModPatternWriter::put_pattern(const Pattern& pattern) {
    std::array<uint8_t, kRowsPerPattern * kMaxChannels * kCellBytes> bytes;
    uint8_t* cell = bytes.data();
    for (const PatternRow& row : pattern.rows) {
        for (int c = 0; c < pattern.channels; ++c, cell += kCellBytes) put_cell(cell, row[static_cast<std::size_t>(c)]);
    }
    const auto size = static_cast<std::size_t>(cell - bytes.data());
    const PatternStore::Placed placed = store_.place(bytes.data(), size);
    if (placed.is_new) out_.write(bytes.data(), size);
    orders_.push_back(placed.number);
}

void write_mod(const Timeline& timeline, const SlotTable& slots, const RunSettings& settings,
               ModuleOutput& out, const Console& console) {
    const int channels = std::clamp<int>(settings.maxchan, 1, kMaxChannels);
    // The header goes out with the counts that only the patterns and the sample
    // data will tell, and again as each becomes known.
    ModHeader header(settings, slots, channels);
    header.write_first(out);

    // The 128 order positions bound the song with shared patterns as without:
    // a MOD can store as many patterns as its order list names.
    ModPatternWriter patterns(out, settings.reuse != 0);
    const std::optional<LoopRows> loop =
        settings.loop != 0 ? loop_rows(timeline, kMaxPatterns, kMaxPatterns) : std::nullopt;
    // Patterns keep 64 rows with `reuse` too: one cut short on the song's bars
    // still stores 64 rows and needs a break, and on songs in 3/4, 6/8 and
    // 5/4 such patterns made MOD files 4 to 21 % larger, not smaller.
    LoopSink laid_out(patterns, [&](const Pattern& pattern, int) { patterns.put_pattern(pattern); }, loop, true);
    generate_patterns(timeline, slots, settings, kMaxPatterns, laid_out, console);
    laid_out.finish();
    header.set_orders(patterns.orders());
    header.rewrite(out);

    header.set_sample_lengths(write_sample_data(slots, SampleSigns::kSigned, settings, out, console));
    header.rewrite(out);
}

}  // namespace kervo
