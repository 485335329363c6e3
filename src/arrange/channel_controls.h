#pragma once
// Where a MIDI channel places its notes and how far it bends them, as its
// controllers and pitch wheel leave it: General MIDI's pan (controller 10),
// the wheel (14 bits) and its range (registered parameter 0), and the
// modulation wheel (controller 1), followed event by event through the
// performance log.

#include <cstdint>

#include "timeline/performance.h"

namespace kervo {

constexpr uint8_t kCentrePan = 64;
constexpr uint16_t kCentreWheel = 8192;

class ChannelControls {
public:
    uint8_t pan() const { return pan_; }
    uint8_t modulation() const { return modulation_; }

    // The wheel's bend in cents: its distance from centre, 8192 steps for the
    // whole range either way.
    double bend_cents() const {
        const double range = 100.0 * range_semitones_ + range_cents_;
        return (static_cast<int>(wheel_) - kCentreWheel) * range / 8192.0;
    }

    void wheel(uint16_t value) { wheel_ = value & 0x3FFF; }

    void controller(uint8_t number, uint8_t value) {
        switch (number) {
        case kControllerPan: pan_ = value & 0x7F; break;
        case kControllerModulation: modulation_ = value & 0x7F; break;
        case kControllerParameterCoarse: parameter_coarse_ = value; break;
        case kControllerParameterFine: parameter_fine_ = value; break;
        case kControllerDataEntry:
            if (bend_range_chosen()) range_semitones_ = value & 0x7F;
            break;
        case kControllerDataEntryFine:
            // Cents above the semitones; 100 or more would be another semitone.
            if (bend_range_chosen()) range_cents_ = value < 100 ? value : 99;
            break;
        default: break;
        }
    }

    // Reset All Controllers (121), as General MIDI has it: the wheel back to
    // centre, the modulation wheel to 0 and no parameter chosen; pan and the
    // bend range stay.
    void reset_all() {
        wheel_ = kCentreWheel;
        modulation_ = 0;
        parameter_coarse_ = parameter_fine_ = kNoParameter;
    }

private:
    static constexpr uint8_t kNoParameter = 127;  // 127 and 127: no parameter chosen
    bool bend_range_chosen() const { return parameter_coarse_ == 0 && parameter_fine_ == 0; }

    uint8_t pan_ = kCentrePan;  // until the song sets it: centre
    uint16_t wheel_ = kCentreWheel;
    uint8_t modulation_ = 0;  // until the song moves it: no vibrato
    uint8_t parameter_coarse_ = kNoParameter;
    uint8_t parameter_fine_ = kNoParameter;
    uint8_t range_semitones_ = 2;  // General MIDI's until the song sets it
    uint8_t range_cents_ = 0;
};

}  // namespace kervo
