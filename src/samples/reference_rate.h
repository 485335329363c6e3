#pragma once
// The rate that ties a sample file's rate to module pitches. The configuration
// tunes every instrument against it, kervo-kit resamples against it, and the
// sample readers give its whole-Hz form to files without a rate of their own.

#include <cstdint>

namespace kervo {

// The rate (Hz) at which module pitch 60 (Amiga period 428) plays a sample: the
// PAL clock of 7093789.2 Hz over twice the period, to four decimals. Every base
// note and finetune is worked out from this very value, so a configuration
// tunes its samples the same on every run and with every version.
constexpr double kReferenceRate = 8287.1369;

// The rate of a sample that has none of its own (raw, missing, unreadable), in
// whole Hz: the reference rate, so that such a sample plays untransposed.
constexpr uint32_t kDefaultSampleRate = 8287;

}  // namespace kervo
