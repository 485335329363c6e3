#pragma once
// Reading builder-made MIDI files in tests, and a readable dump of the timeline
// they give.

#include <memory>
#include <string>
#include <vector>

#include "base/settings.h"
#include "support/midi_builder.h"
#include "timeline/timeline.h"

namespace kervo::testing {

struct MidiRead {
    bool accepted = false;
    std::string out;  // the reader's notices and statistics
    std::string err;
    std::unique_ptr<Timeline> timeline = std::make_unique<Timeline>();
};

// Writes the file to a temporary directory and reads it with read_midi_file.
// A Fatal escapes to the caller.
MidiRead read_midi(const MidiBuilder& file, const RunSettings& settings = {});
MidiRead read_midi_file_at(const std::string& path, const RunSettings& settings = {});

// One line per row, "time:" then the row's events in list order, each as
// " note/program/velocity/duration" or " tempo=rows_per_minute".
std::string dump_timeline(const Timeline& timeline);

}  // namespace kervo::testing
