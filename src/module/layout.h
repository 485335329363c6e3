#pragma once
// Binary layouts spelled out field by field. A field knows its offset; its
// width is part of its type, so a number goes only into a field of its own
// width, and a layout built with `after` has every offset worked out from the
// fields before it, for a static_assert to check against the format's figures.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/byte_io.h"

namespace kervo {

template <std::size_t Width>
struct Field {
    std::size_t offset = 0;
    static constexpr std::size_t width = Width;
    constexpr std::size_t end() const { return offset + Width; }
};

// The field of `Width` bytes that directly follows `before`.
template <std::size_t Width, std::size_t BeforeWidth>
constexpr Field<Width> after(Field<BeforeWidth> before) {
    return {before.end()};
}

// Stores into the record that starts at `record`.
inline void store(uint8_t* record, Field<1> field, uint8_t value) { record[field.offset] = value; }
inline void store_be16(uint8_t* record, Field<2> field, uint16_t value) { set_be16(record + field.offset, value); }
inline void store_le16(uint8_t* record, Field<2> field, uint16_t value) { set_le16(record + field.offset, value); }
inline void store_le32(uint8_t* record, Field<4> field, uint32_t value) { set_le32(record + field.offset, value); }
// The text up to its end or its first zero byte, cut to the field's width; the
// rest of the field is zero bytes.
template <std::size_t Width>
void store_text(uint8_t* record, Field<Width> field, std::string_view text) {
    std::size_t i = 0;
    for (; i < Width && i < text.size() && text[i] != '\0'; ++i) record[field.offset + i] = static_cast<uint8_t>(text[i]);
    for (; i < Width; ++i) record[field.offset + i] = 0;
}

}  // namespace kervo
