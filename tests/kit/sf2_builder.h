#pragma once
// A SoundFont 2 file built call by call, so that fixtures read as what the bank
// holds:
//   Sf2Builder b;
//   const int s = b.sample("Sine", frames, 22050, 69);
//   const int i = b.instrument("Lead", {{key_range(0, 127), sample_mode(1)}}, {s});
//   b.preset("Lead", 0, 0, {{}}, {i});
// Escape hatches for hostile files: any pdta sub-chunk's bytes can be replaced.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/soundfont.h"

namespace kervo::testing {

struct Gen {
    uint16_t oper;
    uint16_t amount;
};
inline Gen key_range(int low, int high) { return {kit::kKeyRange, static_cast<uint16_t>(low | (high << 8))}; }
inline Gen vel_range(int low, int high) { return {kit::kVelRange, static_cast<uint16_t>(low | (high << 8))}; }
inline Gen gen(kit::Generator g, int amount) { return {g, static_cast<uint16_t>(amount)}; }

class Sf2Builder {
public:
    struct Sample {
        std::string name;
        uint32_t start, end, start_loop, end_loop, rate;
        uint8_t pitch;
        int8_t correction;
        uint16_t type = 1;  // mono
    };
    // Appends the frames (and the 46 frames of silence that follow each sample)
    // and a header for them; loops are given relative to the sample's start.
    int sample(const std::string& name, const std::vector<int16_t>& frames, uint32_t rate, uint8_t pitch,
               int8_t correction = 0, uint32_t loop_start = 0, uint32_t loop_end = 0) {
        const auto start = static_cast<uint32_t>(frames_.size());
        frames_.insert(frames_.end(), frames.begin(), frames.end());
        frames_.insert(frames_.end(), 46, 0);
        samples_.push_back({name, start, start + static_cast<uint32_t>(frames.size()), start + loop_start,
                            start + loop_end, rate, pitch, correction});
        return static_cast<int>(samples_.size() - 1);
    }
    Sample& header(int index) { return samples_[static_cast<std::size_t>(index)]; }

    // Zones: each a list of generators; `targets[i]` is zone i's sample (or
    // instrument), and a zone beyond the targets is a global zone (put it first).
    int instrument(const std::string& name, const std::vector<std::vector<Gen>>& zones, const std::vector<int>& samples) {
        instruments_.push_back({name, zones, samples, 0, 0});
        return static_cast<int>(instruments_.size() - 1);
    }
    void preset(const std::string& name, uint16_t program, uint16_t bank, const std::vector<std::vector<Gen>>& zones,
                const std::vector<int>& instruments) {
        presets_.push_back({name, zones, instruments, program, bank});
    }
    // The named pdta sub-chunk ("phdr", "pbag", ...) holds exactly these bytes.
    Sf2Builder& replace(const std::string& id, std::vector<uint8_t> bytes) {
        replaced_[id] = std::move(bytes);
        return *this;
    }
    // The file has no such sub-chunk at all.
    Sf2Builder& remove(const std::string& id) {
        removed_.push_back(id);
        return *this;
    }
    Sf2Builder& name(const std::string& text) {
        name_ = text;
        return *this;
    }

    std::vector<uint8_t> bytes() const;
    std::string write(const std::string& path) const;

private:
    struct Set {
        std::string name;
        std::vector<std::vector<Gen>> zones;
        std::vector<int> targets;
        uint16_t program;
        uint16_t bank;
    };
    std::vector<int16_t> frames_;
    std::vector<Sample> samples_;
    std::vector<Set> instruments_, presets_;
    std::map<std::string, std::vector<uint8_t>> replaced_;
    std::vector<std::string> removed_;
    std::string name_ = "Test bank";
};

}  // namespace kervo::testing
