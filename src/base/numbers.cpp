#include "base/numbers.h"

#include <cstdint>
#include <cstdlib>

namespace kervo {

namespace {
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

int32_t leading_number(std::string_view text, bool* overflow) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t magnitude = 0;
    bool too_big = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        if (magnitude > 0x80000000ULL) {
            too_big = true;
            // Modulo 2^32 whatever the number's length, so that a long number
            // gives the same low 32 bits on every system and every -d value
            // keeps its channel (-d4294967306 is -d10); `overflow` lets the
            // configuration refuse such a number instead.
            magnitude &= 0xFFFFFFFFULL;
        }
    }
    if (!negative && magnitude == 0x80000000ULL) too_big = true;
    if (overflow != nullptr) *overflow = too_big;
    const auto low = static_cast<uint32_t>(magnitude);
    return static_cast<int32_t>(negative ? 0u - low : low);
}

int16_t parse_fraction(const char* text) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // strtol saturates at the range of its long, 32 bits on some systems and 64
    // on others. Saturating at 32 bits everywhere gives a huge -f value the same
    // fraction on every system (-f99999999999 is -1, not the -6145 of its low
    // 16 bits), so the module does not depend on where it was converted.
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    const auto fraction = static_cast<int16_t>(value);  // RunSettings::fract holds the low 16 bits
    if (fraction != 0 && end != nullptr && (*end == 't' || *end == 'T')) {
        return static_cast<int16_t>(fraction + 1);
    }
    return fraction;
}

}  // namespace kervo
