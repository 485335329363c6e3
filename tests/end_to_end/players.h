#pragma once
// The real players that our users load modules with, as the end-to-end tests
// ask them: libopenmpt and libmikmod linked in (when their packages are
// installed) and the xmp command; and one note converted and rendered by
// libopenmpt.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "arrange/sample_slots.h"
#include "config/config_reader.h"
#include "module/module_writer.h"
#include "base/output_file.h"
#include "support/test_support.h"
#include "timeline/timeline.h"

#ifdef KERVO_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif
#ifdef KERVO_HAVE_MIKMOD
#include <mikmod.h>
#endif

namespace kervo::testing {

#ifdef KERVO_HAVE_OPENMPT
constexpr bool kHaveOpenmpt = true;

// What libopenmpt reads back from a module file.
class OpenmptModule {
public:
    explicit OpenmptModule(const std::vector<uint8_t>& bytes) {
        int error = 0;
        module_ = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                     nullptr, &error, nullptr, nullptr);
    }
    ~OpenmptModule() {
        if (module_ != nullptr) openmpt_module_destroy(module_);
    }
    OpenmptModule(const OpenmptModule&) = delete;
    OpenmptModule& operator=(const OpenmptModule&) = delete;

    bool loaded() const { return module_ != nullptr; }
    int channels() const { return openmpt_module_get_num_channels(module_); }
    int orders() const { return openmpt_module_get_num_orders(module_); }
    int patterns() const { return openmpt_module_get_num_patterns(module_); }
    int samples() const { return openmpt_module_get_num_samples(module_); }
    int pattern_rows(int pattern) const { return openmpt_module_get_pattern_num_rows(module_, pattern); }
    int order_pattern(int order) const { return openmpt_module_get_order_pattern(module_, order); }
    int instruments() const { return openmpt_module_get_num_instruments(module_); }
    std::string instrument_name(int index) const { return take(openmpt_module_get_instrument_name(module_, index)); }
    double duration_seconds() const { return openmpt_module_get_duration_seconds(module_); }
    // How often the song plays again after its end: 0 once, -1 for ever.
    void repeat(int count) { openmpt_module_set_repeat_count(module_, count); }
    // Plays on from the start of that order's pattern row; returns its time
    // in the song, in seconds, as libopenmpt plays the module up to there.
    double seek(int order, int row) { return openmpt_module_set_position_order_row(module_, order, row); }
    std::string metadata(const char* key) const { return take(openmpt_module_get_metadata(module_, key)); }
    std::string sample_name(int index) const { return take(openmpt_module_get_sample_name(module_, index)); }
    int command(int pattern, int row, int channel, int what) const {
        return openmpt_module_get_pattern_row_channel_command(module_, pattern, row, channel, what);
    }
    // The effect of a cell as its ProTracker letter and parameter, as in "ED2":
    // "C" set volume, "E" extended, "F" speed or BPM, "." none, "?" any other.
    // By libopenmpt's command numbers, which are the same for MOD and MTM
    // (its letters for MTM are not ProTracker's).
    std::string effect(int pattern, int row, int channel) const {
        const int command_number = command(pattern, row, channel, OPENMPT_MODULE_COMMAND_EFFECT);
        const char* letter = command_number == 0 ? "." : command_number == 13 ? "C" : command_number == 19 ? "E"
                           : command_number == 16 || command_number == 17 ? "F" : "?";
        char parameter[3];
        std::snprintf(parameter, sizeof parameter, "%02X",
                      command(pattern, row, channel, OPENMPT_MODULE_COMMAND_PARAMETER) & 0xFF);
        return letter + std::string(parameter);
    }
    // Renders `seconds` of mono audio at 44.1 kHz.
    std::vector<int16_t> render(double seconds) {
        std::vector<int16_t> audio(static_cast<std::size_t>(seconds * 44100));
        std::size_t done = 0;
        while (done < audio.size()) {
            const std::size_t got =
                openmpt_module_read_mono(module_, 44100, audio.size() - done, audio.data() + done);
            if (got == 0) break;
            done += got;
        }
        audio.resize(done);
        return audio;
    }

    // As `render`, in floating point: free of the dither that libopenmpt
    // adds to 16-bit output, which differs from one rendering to the next,
    // so that two renderings of the same music compare equal.
    std::vector<float> render_exact(double seconds) {
        std::vector<float> audio(static_cast<std::size_t>(seconds * 44100));
        std::size_t done = 0;
        while (done < audio.size()) {
            const std::size_t got =
                openmpt_module_read_float_mono(module_, 44100, audio.size() - done, audio.data() + done);
            if (got == 0) break;
            done += got;
        }
        audio.resize(done);
        return audio;
    }

private:
    static std::string take(const char* text) {
        std::string copy = text != nullptr ? text : "";
        openmpt_free_string(text);
        return copy;
    }
    openmpt_module* module_ = nullptr;
};
#else
constexpr bool kHaveOpenmpt = false;
#endif

// One note of `program` (MIDI note `note`, held for 48 rows) converted to a
// module with the configuration `cfg`, rendered by libopenmpt: the first second,
// mono at 44.1 kHz; empty without libopenmpt. `chosen` gets the name of the
// sample the note took when it took exactly one.
inline std::vector<int16_t> render_note(const std::string& cfg, int program, int note,
                                        std::string* chosen = nullptr) {
    CapturedConsole captured;
    RunSettings settings;
    Configuration config;
    read_config(cfg, settings, config, captured.console);

    Timeline timeline;
    timeline.division = 96;
    timeline.ticks_per_row = 24;
    timeline.half_row = 12;
    timeline.default_tempo = 480;
    TimelineRow* row = timeline.new_row();
    timeline.first = row;
    NoteEvent* event = timeline.add_event(row);
    event->note = static_cast<int16_t>(note);
    event->program = static_cast<int8_t>(program);
    event->velocity = 100;
    event->duration = 48 * 24;
    TimelineRow* end = timeline.new_row();
    end->time = 64 * 24;
    row->next = end;

    SlotTable slots;
    analyze_timeline(timeline, config, settings, module_traits(settings), slots, captured.console);
    if (chosen != nullptr) *chosen = slots.used_slots == 1 ? slots.slots[0].instrument->name : "";
    MemoryOutput out;
    write_module(timeline, slots, settings, out, captured.console);
#ifdef KERVO_HAVE_OPENMPT
    OpenmptModule module(out.bytes);
    if (module.loaded()) return module.render(1.0);
#endif
    return {};
}

// What `xmp --load-only -v` says of a file. It exits with 0 even when it cannot
// load a file, so its words are what counts.
struct XmpVerdict {
    bool ran = false;     // xmp exists and could be started
    bool loaded = false;  // it printed the module's name line
    std::string output;
};

inline XmpVerdict ask_xmp(const std::string& path) {
    XmpVerdict verdict;
#ifdef _WIN32
    // Debian's xmp runs on the build machine only.
    (void)path;
    return verdict;
#else
    const std::string command = "xmp --load-only -v '" + path + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return verdict;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) verdict.output.append(buffer, got);
    const int status = pclose(pipe);
    verdict.ran = status != -1 && verdict.output.find("not found") == std::string::npos &&
                  WEXITSTATUS(status) != 127;
    verdict.loaded = verdict.output.find("Module name") != std::string::npos &&
                     verdict.output.find("Unrecognized file format") == std::string::npos;
    return verdict;
#endif
}

inline bool have_xmp() { return std::system("command -v xmp >/dev/null 2>&1") == 0; }

// Mono 16-bit audio at 44.1 kHz that the xmp command renders of a module
// file from the start of order `order`: at most `seconds`, the whole song
// when it is shorter; empty when xmp cannot be run or refuses the file. Its
// WAVE writer, since its raw writer gives other samples than it plays.
inline std::vector<int16_t> render_with_xmp(const std::string& path, double seconds, int order = 0) {
    std::vector<int16_t> audio;
#ifndef _WIN32
    const std::string wave = path + ".xmp.wav";
    const std::string command = "xmp -q --nocmd -m -b 16 -f 44100 -d wav -s " + std::to_string(order) + " -t " +
                                std::to_string(static_cast<int>(std::ceil(seconds))) + " -o '" + wave + "' '" +
                                path + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return audio;
    const std::vector<uint8_t> bytes = read_file(wave);
    std::remove(wave.c_str());
    // The frames follow the "data" chunk's header.
    const std::string tag = "data";
    const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    if (at == bytes.end() || bytes.end() - at < 8) return audio;
    const std::size_t first = static_cast<std::size_t>(at - bytes.begin()) + 8;
    const std::size_t frames =
        std::min<std::size_t>((bytes.size() - first) / 2, static_cast<std::size_t>(seconds * 44100));
    audio.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        audio[i] = static_cast<int16_t>(bytes[first + 2 * i] | (bytes[first + 2 * i + 1] << 8));
#else
    (void)path;
    (void)seconds;
    (void)order;
#endif
    return audio;
}

#ifdef KERVO_HAVE_MIKMOD
constexpr bool kHaveMikmod = true;

// libmikmod with a driver of our own that mixes into memory: its software
// mixer, whose output the test takes with VC_WriteBytes instead of a device.
// The library keeps one player for the process; it is set up at first use.
class MikmodModule {
public:
    explicit MikmodModule(const std::vector<uint8_t>& bytes) {
        if (!start_library()) return;
        module_ = Player_LoadMem(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 64, 0);
    }
    ~MikmodModule() {
        if (module_ != nullptr) {
            Player_Stop();
            Player_Free(module_);
        }
    }
    MikmodModule(const MikmodModule&) = delete;
    MikmodModule& operator=(const MikmodModule&) = delete;

    bool loaded() const { return module_ != nullptr; }
    int channels() const { return module_->numchn; }
    int instruments() const { return module_->numins; }
    int samples() const { return module_->numsmp; }
    int orders() const { return module_->numpos; }
    // Mono audio at 44.1 kHz from the start of order `order`: at most
    // `seconds`, less when the song ends first.
    std::vector<int16_t> render(double seconds, int order = 0) {
        module_->loop = 0;
        module_->wrap = 0;
        Player_Start(module_);
        if (order != 0) Player_SetPosition(static_cast<UWORD>(order));
        std::vector<int16_t> audio;
        std::vector<int16_t> block(4410);
        const auto wanted = static_cast<std::size_t>(seconds * 44100);
        while (Player_Active() && audio.size() < wanted) {
            VC_WriteBytes(reinterpret_cast<SBYTE*>(block.data()), static_cast<ULONG>(block.size() * 2));
            audio.insert(audio.end(), block.begin(), block.end());
        }
        Player_Stop();
        audio.resize(std::min(audio.size(), wanted));
        return audio;
    }

private:
    static void no_update() {}
    static bool start_library() {
        static const bool started = [] {
            static MDRIVER memory = drv_nos;
            memory.Name = "memory";
            memory.Alias = "memory";
            memory.SampleLoad = VC_SampleLoad;
            memory.SampleUnload = VC_SampleUnload;
            memory.FreeSampleSpace = VC_SampleSpace;
            memory.RealSampleLength = VC_SampleLength;
            memory.Init = VC_Init;
            memory.Exit = VC_Exit;
            memory.SetNumVoices = VC_SetNumVoices;
            memory.PlayStart = VC_PlayStart;
            memory.PlayStop = VC_PlayStop;
            memory.Update = no_update;
            memory.VoiceSetVolume = VC_VoiceSetVolume;
            memory.VoiceGetVolume = VC_VoiceGetVolume;
            memory.VoiceSetFrequency = VC_VoiceSetFrequency;
            memory.VoiceGetFrequency = VC_VoiceGetFrequency;
            memory.VoiceSetPanning = VC_VoiceSetPanning;
            memory.VoiceGetPanning = VC_VoiceGetPanning;
            memory.VoicePlay = VC_VoicePlay;
            memory.VoiceStop = VC_VoiceStop;
            memory.VoiceStopped = VC_VoiceStopped;
            memory.VoiceGetPosition = VC_VoiceGetPosition;
            memory.VoiceRealVolume = VC_VoiceRealVolume;
            MikMod_RegisterDriver(&memory);
            MikMod_RegisterAllLoaders();
            md_mode = DMODE_SOFT_MUSIC | DMODE_16BITS;
            md_mixfreq = 44100;
            return MikMod_Init("") == 0;
        }();
        return started;
    }
    MODULE* module_ = nullptr;
};
#else
constexpr bool kHaveMikmod = false;
#endif

}  // namespace kervo::testing
