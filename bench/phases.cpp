// The conversion's phases one by one, in process, on the generated inputs
// (large.mid and kervo.cfg with its kit): read the configuration, read the MIDI
// file into the timeline, analyse it, write the patterns and the whole module.
//
//   kervo_bench_phases [INPUT_DIRECTORY] [benchmark flags]
//
// The directory defaults to the build's own inputs (make bench generates them).
// Each phase gets fresh state every iteration where it changes its input; the
// preparation of that state is not timed.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "arrange/sample_slots.h"
#include "config/config_reader.h"
#include "config/configuration.h"
#include "base/console.h"
#include "base/settings.h"
#include "midi/midi_file.h"
#include "module/mod_format.h"
#include "module/module_writer.h"
#include "base/output_file.h"
#include "pattern/generator.h"
#include "timeline/timeline.h"

namespace {

using namespace kervo;

const char* const kMidi = "large.mid";
const char* const kConfig = "kervo.cfg";

// Everything one conversion reads and writes, with a console whose lines go
// nowhere (the phases print statistics and warnings through it).
struct Conversion {
    std::ostringstream out, err;
    Console console{out, err, "kervo"};
    RunSettings settings;
    Configuration config;
    Timeline timeline;
    SlotTable slots;

    Conversion() { settings.quiet = 1; }
    void configure() { read_config(kConfig, settings, config, console); }
    // As the program reads: no more of the song than the module holds.
    void read() {
        timeline.row_capacity = module_row_capacity(settings);
        if (!read_midi_file(kMidi, settings, console, timeline))
            throw std::runtime_error(std::string("not a legal MIDI file: ") + kMidi);
    }
    void analyse() { analyze_timeline(timeline, config, settings, module_traits(settings), slots, console); }
};

void add_timeline_counters(benchmark::State& state, const Timeline& timeline) {
    state.counters["rows"] = static_cast<double>(timeline.row_count());
    state.counters["events"] = static_cast<double>(timeline.event_count());
    state.counters["timeline_MB"] =
        static_cast<double>(timeline.row_count() * sizeof(TimelineRow) + timeline.event_count() * sizeof(NoteEvent)) /
        (1024.0 * 1024.0);
}

void BM_ReadConfig(benchmark::State& state) {
    for (auto _ : state) {
        Conversion c;
        c.configure();
        benchmark::DoNotOptimize(c.config.registry.size());
    }
}
BENCHMARK(BM_ReadConfig)->Unit(benchmark::kMillisecond);

void BM_ReadMidi(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<Conversion>();
        c->configure();
        state.ResumeTiming();
        c->read();
        benchmark::DoNotOptimize(c->timeline.first);
        state.PauseTiming();
        add_timeline_counters(state, c->timeline);
        c.reset();  // freeing the timeline is not part of the reading
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(kMidi)));
}
BENCHMARK(BM_ReadMidi)->Unit(benchmark::kMillisecond);

void BM_Analyze(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<Conversion>();
        c->configure();
        c->read();
        state.ResumeTiming();
        c->analyse();
        benchmark::DoNotOptimize(c->slots.used_slots);
        state.PauseTiming();
        state.counters["used_slots"] = c->slots.used_slots;
        c.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Analyze)->Unit(benchmark::kMillisecond);

// The patterns alone, as MOD cells: they only read the analysed timeline, so
// one analysis serves every iteration.
void BM_WritePatterns(benchmark::State& state) {
    Conversion c;
    c.configure();
    c.read();
    c.analyse();
    std::size_t bytes = 0;
    for (auto _ : state) {
        MemoryOutput out;
        ModPatternWriter patterns(out);
        benchmark::DoNotOptimize(generate_patterns(c.timeline, c.slots, c.settings, kMaxPatterns, patterns, c.console));
        bytes = out.bytes.size();
    }
    state.counters["pattern_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WritePatterns)->Unit(benchmark::kMillisecond);

// The whole module, sample data included, into a real file as the program
// writes it (the page cache takes it; the disk does not time it).
void BM_WriteModule(benchmark::State& state) {
    Conversion c;
    c.configure();
    c.read();
    c.analyse();
    std::filesystem::create_directories("out");
    for (auto _ : state) {
        FileOutput out("out/phases.mod", c.console);
        write_module(c.timeline, c.slots, c.settings, out, c.console);
        out.commit();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size("out/phases.mod")));
}
BENCHMARK(BM_WriteModule)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string directory = KERVO_BENCH_INPUTS;
    if (argc == 2) directory = argv[1];
    else if (argc > 2) return benchmark::ReportUnrecognizedArguments(argc, argv) ? 1 : 0;
    // The configuration names its samples relative to the input directory.
    if (chdir(directory.c_str()) != 0) {
        std::perror(directory.c_str());
        return 1;
    }
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const Fatal& fatal) {
        std::cerr << fatal.line << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "kervo_bench_phases: " << e.what() << '\n';
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
