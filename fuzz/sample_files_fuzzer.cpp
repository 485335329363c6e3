// Sample files of any content: the rate probe and the copy in both signednesses.
// The module writer trusts the copy's result to place every following sample,
// so it must be exactly the number of bytes appended, even and at most 131070;
// and the probe's verdict on whether the file gives sound names exactly the
// files from which the copy takes nothing.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "base/output_file.h"
#include "samples/sample_files.h"

using namespace kervo;

namespace {

// Copies into an output that already holds a few bytes, as a module does when
// its samples are appended, and returns the bytes appended.
std::vector<uint8_t> copy_after_prefix(const std::string& path, bool signed_output) {
    MemoryOutput out;
    const std::vector<uint8_t> prefix{0xA5, 0x5A, 0xC3};
    out.write(prefix.data(), prefix.size());
    out.seek_end();
    const uint32_t length = copy_sample_data(out, path, signed_output);
    fuzz::check(out.bytes.size() == prefix.size() + length, "returned length differs from bytes appended");
    fuzz::check(length % 2 == 0, "odd sample length");
    fuzz::check(length <= 131070, "sample longer than 65535 words");
    fuzz::check(std::equal(prefix.begin(), prefix.end(), out.bytes.begin()), "copy overwrote earlier bytes");
    return std::vector<uint8_t>(out.bytes.begin() + static_cast<std::ptrdiff_t>(prefix.size()), out.bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int free_before = fuzz::lowest_free_descriptor();
    const std::string path = fuzz::write_scratch_file("sample", data, size);

    const SampleProbe probe = probe_sample(path);
    const std::vector<uint8_t> as_signed = copy_after_prefix(path, true);
    fuzz::check(probe.problem.empty() == !as_signed.empty(), "the probe misjudges whether the file gives sound");
    const std::vector<uint8_t> as_unsigned = copy_after_prefix(path, false);

    // Both signednesses pick the same bytes of the file; only the top bit differs.
    fuzz::check(as_signed.size() == as_unsigned.size(), "signednesses copied different lengths");
    for (std::size_t i = 0; i < as_signed.size(); ++i) {
        fuzz::check((as_signed[i] ^ as_unsigned[i]) == 0x80, "signednesses differ beyond the top bit");
    }
    fuzz::check(fuzz::lowest_free_descriptor() == free_before, "a sample file was left open");
    return 0;
}
