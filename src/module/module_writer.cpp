#include "module/module_writer.h"

#include <array>
#include <ostream>
#include <vector>

#include "base/byte_io.h"
#include "samples/sample_files.h"
#include "pattern/generator.h"

namespace kervo {

namespace {

constexpr uint64_t kModSampleHeaders = 20;   // after the 20-byte title
constexpr uint64_t kModSampleHeaderSize = 30;
constexpr uint64_t kModLengthField = 22;     // within a MOD sample header
constexpr uint64_t kMtmSampleHeaders = 66;   // after header and 32 pan bytes
constexpr uint64_t kMtmSampleHeaderSize = 37;
constexpr uint64_t kMtmLengthField = 22;     // within an MTM sample header
constexpr uint8_t kModRestartByte = 127;
constexpr uint8_t kRowsPerTrack = 64;
constexpr int kMtmSequenceChannels = 32;     // the sequencing table always has 32 entries

const std::array<uint8_t, 4> kMtmMagic = {'M', 'T', 'M', 0x10};  // format version 1.0

void write_slot_name(ModuleOutput& out, const SampleSlot& slot) {
    write_field(out, slot.name.data(), slot.name.size(), slot.name.size());
}

void write_mod_sample_header(ModuleOutput& out, const SampleSlot& slot) {
    write_slot_name(out, slot);
    std::vector<uint8_t> bytes;
    put_be16(bytes, 0);  // length in words, patched after the sample data
    // The low nibble holds the finetune as a 4-bit two's-complement number.
    bytes.push_back(static_cast<uint8_t>(slot.instrument->finetune & 0x0F));
    bytes.push_back(static_cast<uint8_t>(slot.default_volume));
    put_be16(bytes, slot.instrument->loop_start);   // in words
    put_be16(bytes, slot.instrument->loop_length);  // in words
    out.write(bytes);
}

void write_mtm_sample_header(ModuleOutput& out, const SampleSlot& slot) {
    write_slot_name(out, slot);
    const Instrument& instrument = *slot.instrument;
    std::vector<uint8_t> bytes;
    put_le32(bytes, 0);  // length in bytes, patched after the sample data
    put_le32(bytes, 2u * instrument.loop_start);                               // loop start in bytes
    put_le32(bytes, 2u * (uint32_t{instrument.loop_start} + instrument.loop_length));  // loop end in bytes
    bytes.push_back(static_cast<uint8_t>(instrument.finetune));  // signed byte
    bytes.push_back(static_cast<uint8_t>(slot.default_volume));
    bytes.push_back(0);  // attribute: 8-bit sample
    out.write(bytes);
}

}  // namespace

void write_field(ModuleOutput& out, const char* text, std::size_t length, std::size_t width) {
    std::vector<uint8_t> field(width, 0);
    for (std::size_t i = 0; i < width && i < length && text[i] != '\0'; ++i) {
        field[i] = static_cast<uint8_t>(text[i]);
    }
    out.write(field);
}

void write_zeros(ModuleOutput& out, std::size_t count) {
    if (count == 0) return;
    const std::vector<uint8_t> zeros(count, 0);
    out.write(zeros);
}

void write_module(const Timeline& timeline, const SlotTable& slots, const Configuration& config,
                  const RunSettings& settings, ModuleOutput& out, const Console& console) {
    const bool mod = settings.modfmt == 1;
    const auto channels = static_cast<uint16_t>(settings.maxchan);

    if (!mod) out.write(kMtmMagic.data(), kMtmMagic.size());
    write_field(out, settings.title.c_str(), settings.title.size(), 20);
    if (!mod) write_zeros(out, 6);  // tracks, last pattern, last order, comment length

    const uint16_t used = slots.used_slots;

    if (!mod) {
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(used), 0, kRowsPerTrack,
                                      static_cast<uint8_t>(channels)};
        for (int channel = 1; channel <= 32; ++channel) bytes.push_back(channel % 2 == 1 ? 0 : 15);
        out.write(bytes);
    }
    for (uint16_t s = 0; s < used; ++s) {
        if (mod) {
            write_mod_sample_header(out, slots.slots[s]);
        } else {
            write_mtm_sample_header(out, slots.slots[s]);
        }
    }
    if (mod) {
        for (int s = used; s < kSlotCount; ++s) {
            write_slot_name(out, slots.slots[static_cast<std::size_t>(s)]);
            write_zeros(out, 8);
        }
    }

    const uint64_t order_position = out.tell();
    if (mod) {
        write_zeros(out, 130);  // song length, restart byte and order list, filled in below
        std::array<uint8_t, 4> signature{};
        for (std::size_t i = 0; i < signature.size() && i < config.mod_signature.size(); ++i) {
            signature[i] = static_cast<uint8_t>(config.mod_signature[i]);
        }
        out.write(signature.data(), signature.size());
    } else {
        write_zeros(out, 128);
    }

    const uint16_t patterns = write_patterns(timeline, slots, settings, out, console);

    if (!mod) {
        std::vector<uint8_t> table;
        table.reserve(static_cast<std::size_t>(patterns) * kMtmSequenceChannels * 2);
        uint16_t track = 1;
        for (uint16_t p = 0; p < patterns; ++p) {
            for (int k = 0; k < kMtmSequenceChannels; ++k) {
                if (k < channels) {
                    put_le16(table, track++);
                } else {
                    put_le16(table, 0);  // track 0: an empty channel
                }
            }
        }
        out.write(table);
        out.seek(24);
        std::vector<uint8_t> header;
        put_le16(header, static_cast<uint16_t>(patterns * channels));
        header.push_back(static_cast<uint8_t>(patterns - 1));  // last pattern
        header.push_back(static_cast<uint8_t>(patterns - 1));  // last order
        out.write(header);
    }

    out.seek(order_position);
    std::vector<uint8_t> orders;
    if (mod) {
        orders.push_back(static_cast<uint8_t>(patterns));
        orders.push_back(kModRestartByte);
    }
    for (uint16_t p = 0; p < patterns; ++p) orders.push_back(static_cast<uint8_t>(p));
    out.write(orders);

    if (settings.quiet == 0) console.out << "Writing " << used << " samples: " << std::flush;
    out.seek_end();
    std::array<uint16_t, kSlotCount> words{};
    for (uint16_t s = 0; s < used; ++s) {
        const uint32_t bytes = copy_sample_data(out, slots.slots[s].instrument->path, mod);
        words[s] = static_cast<uint16_t>(bytes / 2);  // at most 131070 bytes: fits
        if (settings.quiet == 0) console.out << '.' << std::flush;
    }
    if (settings.quiet == 0) console.out << '\n';

    for (int s = used - 1; s >= 0; --s) {
        std::vector<uint8_t> length;
        if (mod) {
            out.seek(kModSampleHeaders + kModSampleHeaderSize * static_cast<uint64_t>(s) + kModLengthField);
            put_be16(length, words[static_cast<std::size_t>(s)]);
        } else {
            out.seek(kMtmSampleHeaders + kMtmSampleHeaderSize * static_cast<uint64_t>(s) + kMtmLengthField);
            // Only the low three bytes: the fourth is already zero.
            put_le24(length, 2u * words[static_cast<std::size_t>(s)]);
        }
        out.write(length);
    }
}

}  // namespace kervo
