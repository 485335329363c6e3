#include "config/tuning.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kervo {

void tune_instrument(Instrument& instrument, int16_t note) {
    double m = 0.0;
    // A rate of 0 (a WAVE that declares it) has no logarithm; such a sample is
    // tuned as one at the default rate, like every sample without a rate of its own.
    if (instrument.rate != kDefaultSampleRate && instrument.rate != 0) {
        m = std::log(static_cast<double>(instrument.rate) / kReferenceRate) * (-12.0) / std::log(2.0);
    }
    double whole = 0.0;
    const double fraction = std::modf(m, &whole);  // both keep the sign of m
    // m lies between about -228 (rate 4294967295) and 157 (rate 1) for any 32-bit
    // rate, so these conversions cannot overflow.
    int32_t base_note = note + static_cast<int32_t>(whole);
    base_note = std::clamp<int32_t>(base_note, std::numeric_limits<int16_t>::min(),
                                    std::numeric_limits<int16_t>::max());
    // -1 marks an instrument that was never tuned; a note name far below the MIDI
    // range could land there, and is kept a semitone lower rather than dropped.
    if (base_note == -1) base_note = -2;
    instrument.base_note = static_cast<int16_t>(base_note);
    instrument.finetune = static_cast<int16_t>(std::trunc(-fraction * 8.0));  // -7..7
}

}  // namespace kervo
