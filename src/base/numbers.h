#pragma once
// Decimal conversions shared by the command line and the configuration reader.

#include <cstdint>
#include <string_view>

namespace kervo {

// The leading decimal number of `text` as atoi reads it: optional white space, an
// optional sign, digits up to the first other character; 0 without digits.
// `overflow` (if given) is set when the value does not fit 32 bits, in which case
// the result holds the low 32 bits.
int32_t leading_number(std::string_view text, bool* overflow = nullptr);

// The quantise fraction: the leading number (strtol in base 10) cut to 16 bits,
// plus 1 when a 't' or 'T' follows it and it is not 0. 0 means invalid.
int16_t parse_fraction(const char* text);

}  // namespace kervo
