#pragma once
// A heap block of bytes left uninitialised: every user fills it before it reads
// it, and the blocks (read windows, write buffers) are too large to clear for
// nothing on each file.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kervo {

// std::make_unique_for_overwrite does this, but the libc++ of the WebAssembly
// toolchain (and clang's on older systems) does not have it yet.
inline std::unique_ptr<uint8_t[]> uninitialized_bytes(std::size_t count) {
    return std::unique_ptr<uint8_t[]>(new uint8_t[count]);
}

}  // namespace kervo
