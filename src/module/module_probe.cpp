#include "module/module_probe.h"

#include <algorithm>
#include <string_view>

#include "module/mod_format.h"

namespace kervo {
namespace {

// The opening bytes that mtm_format.cpp and xm_format.cpp store; a test writes
// a module of each format and probes it, so the two cannot drift apart.
constexpr std::string_view kMtmOpening("MTM\x10", 4);  // magic, then version 1.0
constexpr std::string_view kXmOpening = "Extended Module: ";

constexpr int kMostChannels = 32;

bool opens_with(const std::vector<uint8_t>& bytes, std::string_view text) {
    return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin(),
                                                     [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

}  // namespace

bool is_written_module(const std::vector<uint8_t>& start) {
    if (opens_with(start, kMtmOpening) || opens_with(start, kXmOpening)) return true;
    if (start.size() < kModSignatureOffset + 4) return false;
    const std::string_view signature(reinterpret_cast<const char*>(start.data() + kModSignatureOffset), 4);
    // Only the signatures kervo gives: a MOD of another tracker ("M.K.", "FLT4")
    // is somebody's song, not an earlier output.
    for (int channels = 1; channels <= kMostChannels; ++channels) {
        if (signature == mod_signature(channels)) return true;
    }
    return false;
}

}  // namespace kervo
