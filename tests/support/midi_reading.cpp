/*
 * Feeds a MIDI file to the real reader and gathers the verdict, console text and timeline in one
 * value, which dump_timeline can turn into text for comparison.
 */
#include "support/midi_reading.h"

#include <sstream>

#include "midi/midi_file.h"
#include "support/test_support.h"

namespace kervo::testing {

MidiRead read_midi_file_at(const std::string& path, const RunSettings& settings) {
    CapturedConsole captured;
    MidiRead result;
    result.accepted = read_midi_file(path, settings, captured.console, *result.timeline);
    result.out = captured.out.str();
    result.err = captured.err.str();
    return result;
}

MidiRead read_midi(const MidiBuilder& file, const RunSettings& settings) {
    // The directory lives until the read has returned; the result keeps text and a timeline, not
    // the path.
    TempDir dir;
    return read_midi_file_at(file.write(dir.file("song.mid")), settings);
}

std::string dump_timeline(const Timeline& timeline) {
    std::ostringstream text;
    for (const TimelineRow* row = timeline.first; row != nullptr; row = row->next) {
        text << row->time << ':';
        for (const NoteEvent* event = row->events; event != nullptr; event = event->next) {
            if (event->note == kTempoEvent) {
                // A tempo event carries its tempo in the duration field.
                text << " tempo=" << event->duration;
            } else {
                // The int casts make byte-sized fields print as numbers, not characters: "
                // 60/5/100/12".
                text << ' ' << event->note << '/' << int{event->program} << '/' << int{event->velocity} << '/'
                     << event->duration;
            }
        }
        text << '\n';
    }
    return text.str();
}

}  // namespace kervo::testing
