#pragma once
// Tells a module that kervo could have written from any other file, so that an
// output name may replace the one and never the other.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kervo {

// The bytes from the start of a file that is_written_module needs: up to the
// end of a MOD signature.
inline constexpr std::size_t kModuleProbeBytes = 1084;

// True when `start` (the first bytes of a file, up to kModuleProbeBytes) opens
// a module in a format kervo writes: a MOD with one of the signatures it gives
// 1 to 32 channels, an MTM of version 1.0, an XM.
bool is_written_module(const std::vector<uint8_t>& start);

}  // namespace kervo
