// MIDI files of any content read into a timeline. The first byte picks the run
// settings; the rest is the file, which the reader opens once per track.

#include <cstdint>
#include <sstream>

#include "base/console.h"
#include "base/settings.h"
#include "fuzz_support.h"
#include "midi/midi_file.h"
#include "run_settings_byte.h"
#include "timeline/timeline.h"

using namespace kervo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int free_before = fuzz::lowest_free_descriptor();
    RunSettings settings;
    fuzz::apply_settings_byte(data[0], settings);
    const std::string path = fuzz::write_scratch_file("song.mid", data + 1, size - 1);

    std::ostringstream out;
    std::ostringstream err;
    Console console{out, err, "kervo"};
    Timeline timeline;
    try {
        if (read_midi_file(path, settings, console, timeline)) {
            fuzz::check(timeline.first != nullptr, "accepted without a first row");
            fuzz::check(timeline.ticks_per_row >= 1, "zero ticks per row");
            // Every linked row and event is one the timeline owns: no cycle, no stray link.
            std::size_t rows = 0;
            std::size_t events = 0;
            for (const TimelineRow* row = timeline.first; row != nullptr; row = row->next) {
                fuzz::check(++rows <= timeline.row_count(), "row list longer than the rows made");
                for (const NoteEvent* event = row->events; event != nullptr; event = event->next) {
                    fuzz::check(++events <= timeline.event_count(), "event lists longer than the events made");
                    if (event->note != kTempoEvent) {
                        fuzz::check(event->duration >= timeline.ticks_per_row, "note shorter than one row");
                    }
                }
            }
            fuzz::check(rows >= 2, "timeline without its end row");
        }
    } catch (const Fatal& fatal) {
        fuzz::check(fatal.line.rfind("kervo: ", 0) == 0, "fatal line without the program name");
    }
    fuzz::check(fuzz::lowest_free_descriptor() == free_before, "a track's file was left open");
    return 0;
}
