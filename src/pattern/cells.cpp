#include "pattern/cells.h"

#include <algorithm>

namespace kervo {

const std::array<uint16_t, 128> kPeriodTable = [] {
    // Protracker's periods for the five octaves of pitches 36..95.
    constexpr std::array<uint16_t, 60> octaves = {
        1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907,  // 36..47
        856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,  // 48..59
        428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,  // 60..71
        214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,  // 72..83
        107,  101,  95,   90,   85,   80,   76,   71,   67,   64,   60,  57,   // 84..95
    };
    std::array<uint16_t, 128> table{};
    for (int pitch = 1; pitch < 128; ++pitch)
        table[pitch] = octaves[std::clamp(pitch, 36, 95) - 36];
    return table;
}();

uint16_t period_of(uint16_t pitch) {
    return kPeriodTable[std::min<uint16_t>(pitch, kPeriodTable.size() - 1)];
}

PatternBuffer::PatternBuffer(int maxchan, int modfmt)
    : mtm_(modfmt == 2),
      size_(std::clamp(maxchan, 1, kMaxChannels) * kRowsPerPattern *
            (mtm_ ? kMtmCellBytes : kModCellBytes)),
      bytes_left_(size_),
      write_pos_(0) {}

void PatternBuffer::put_cell(ModuleOutput& out, uint16_t sample_number, uint16_t pitch,
                             uint16_t effect) {
    uint8_t* cell = data_.data() + write_pos_;
    // Effect words keep bits 15..12 clear; the mask keeps a stray one out of the sample nibble.
    const auto command = static_cast<uint8_t>((effect >> 8) & 0x0F);
    const auto parameter = static_cast<uint8_t>(effect & 0xFF);
    const auto sample_low = static_cast<uint8_t>((sample_number & 0x0F) << 4);
    if (!mtm_) {
        const uint16_t period = period_of(pitch);  // at most 1712: 12 bits
        cell[0] = static_cast<uint8_t>((sample_number & 0xF0) | (period >> 8));
        cell[1] = static_cast<uint8_t>(period & 0xFF);
        cell[2] = static_cast<uint8_t>(sample_low | command);
        cell[3] = parameter;
        bytes_left_ -= kModCellBytes;
        write_pos_ += kModCellBytes;
    } else {
        // MTM note numbers count from pitch 36; the note field is 6 bits wide.
        const auto note = static_cast<uint16_t>(pitch != 0 ? pitch - 36 : 0);
        cell[0] = static_cast<uint8_t>(((note << 2) & 0xFF) | ((sample_number & 0x30) >> 4));
        cell[1] = static_cast<uint8_t>(sample_low | command);
        cell[2] = parameter;
        bytes_left_ -= kMtmCellBytes;
        // The same row of the next channel's track; past the last track, the
        // next row of the first.
        write_pos_ += kMtmTrackBytes;
        if (write_pos_ >= size_) write_pos_ -= size_ - kMtmCellBytes;
    }
    if (bytes_left_ == 0) {
        out.write(data_.data(), static_cast<std::size_t>(size_));
        bytes_left_ = size_;
        write_pos_ = 0;
    }
}

}  // namespace kervo
