// The MIDI file's header, the copyright test, the row length and the set-up of
// one stream per track; the merge (read_tracks.cpp) then builds the timeline.

#include "midi/midi_file.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "midi/midi_reader.h"
#include "midi/track_stream.h"
#include "base/byte_io.h"
#include "base/platform.h"
#include "timeline/module_traits.h"

namespace kervo {

namespace {

// "MThd", header length 6 and the high byte of the format, compared in one go:
// a header of any other length is refused like a wrong tag, so that the same
// files are taken and refused for every input.
constexpr uint8_t kHeaderStart[9] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0};
constexpr std::size_t kHeaderBytes = 14;  // through the division field
constexpr int64_t kFirstEventStatus = 23;   // behind a one-byte delta time of the first track
constexpr int64_t kFirstChunkLength = 18;
constexpr uint8_t kMetaCopyright = 0x02;

int read_file_byte(platform::InputFile& file) {
    uint8_t byte = 0;
    return file.read(&byte, 1) == 1 ? byte : -1;
}

}  // namespace

std::optional<uint16_t> ticks_per_row_for(int16_t division, int16_t fract) {
    const int32_t ticks = division;
    const int32_t fraction = fract;
    int32_t numerator;
    int32_t divisor;
    if (fraction % 2 != 0) {  // triplets of the note value fract - 1
        numerator = ticks * 8;
        divisor = (fraction - 1) * 3;
    } else {
        numerator = ticks * 4;
        divisor = fraction;
    }
    if (divisor == 0) return std::nullopt;
    const int32_t result = numerator / divisor;
    if (result < 1 || result > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(result);
}

bool read_midi_file(const std::string& path, const RunSettings& settings, const Console& console,
                    Timeline& timeline) {
    MidiReader reader(settings, console, timeline);

    // A file that cannot be opened or read is refused like one with a wrong
    // header, without a message of its own.
    platform::InputFile main(path);
    if (!main.is_open()) return false;
    uint8_t header[kHeaderBytes] = {};
    const long got = main.read(header, kHeaderBytes);
    if (got < static_cast<long>(sizeof kHeaderStart) ||
        std::memcmp(header, kHeaderStart, sizeof kHeaderStart) != 0) {
        return false;
    }
    // Formats 0 and 1 only. A file too short to hold the track count and the
    // division is no MIDI file either.
    if (header[9] > 1 || got < static_cast<long>(kHeaderBytes)) return false;
    const uint16_t track_count = get_be16(header + 10);
    const uint16_t division_field = get_be16(header + 12);

    if (main.seek(kFirstEventStatus) < 0) return false;
    // Finds a Copyright Notice standing first in the first track behind a
    // one-byte delta time, and nothing else: `nocopy` keeps its meaning, the
    // same files refused for every input, rather than searching the tracks.
    if (settings.nocopy != 0 && read_file_byte(main) == 0xFF &&
        read_file_byte(main) == kMetaCopyright) {
        if (settings.quiet == 0) console.out << "** NOCOPY option set and copyright notice found in file **\n";
        return false;
    }
    if ((division_field & 0x8000) != 0) {
        if (settings.quiet == 0) console.out << "** Slack programmer error -- SMPTE frames not supported **\n";
        return false;
    }
    const auto division = static_cast<int16_t>(division_field);  // bit 15 is clear here

    // A row length below one tick (or beyond the timeline's 16 bits, which no
    // division below 32768 reaches) comes from the quantise fraction as much as
    // from the file: the run ends with a line that names both rather than
    // calling the file illegal.
    const std::optional<uint16_t> ticks_per_row = ticks_per_row_for(division, settings.fract);
    if (!ticks_per_row) {
        throw console.fatal("Cannot quantize with a fraction of " + std::to_string(settings.fract) + " at " +
                            std::to_string(division) + " ticks per quarter note");
    }
    timeline.division = division;
    timeline.ticks_per_row = *ticks_per_row;
    timeline.half_row = static_cast<uint16_t>(*ticks_per_row >> 1);
    // Only coarser rows than these can hold a song that these do not. With
    // note delays a note starts on the player tick nearest its time: rows of
    // 6 ticks, the speed a module starts at and the pattern generator keeps
    // wherever the tempo leaves a BPM for it (32 to 255).
    const uint16_t played = settings.delay != 0 ? 6 : 1;
    const bool early_notes = module_traits(settings).early_notes;
    for (const int16_t fract : kAdvisedFractions) {
        const std::optional<uint16_t> coarser = ticks_per_row_for(division, fract);
        if (coarser && *coarser > *ticks_per_row)
            timeline.start_errors.add_fraction(fract, *coarser, played, early_notes);
    }
    // The rows per minute of MIDI's default tempo: at most 2^32 / 500000, so the
    // 16-bit field holds it whole.
    timeline.default_tempo =
        static_cast<uint16_t>(tempo_rows_per_minute(*ticks_per_row, division, kMidiDefaultTempo));
    if (settings.stats != 0) {
        console.out << " Ticks to quantize: " << *ticks_per_row << '\n'
                    << " Number of tracks: " << track_count << '\n';
    }

    platform::InputFile::Status status;
    if (!main.status(status)) throw console.system_error();
    const int64_t file_size = status.size;
    if (main.seek(kFirstChunkLength) < 0) throw console.system_error();

    // The streams are set up as the chunks are found, so a header that claims
    // more tracks than the file holds allocates nothing for them.
    const std::size_t expected = track_count;
    reader.tracks.reserve(std::min<std::size_t>(expected, 64));
    const std::size_t buffer_size = TrackStream::buffer_size_for(expected);
    while (reader.tracks.size() < expected) {
        const int64_t chunk_start = main.position();
        if (chunk_start < 0) throw console.system_error();
        if (chunk_start >= file_size) break;
        uint8_t length_field[4];
        // A length field cut short by the end of the file ends the walk: no
        // track stands there.
        if (main.read(length_field, sizeof length_field) != 4) break;
        const uint32_t chunk_length = get_be32(length_field);

        MidiReader::Track& track =
            reader.tracks.emplace_back(TrackStream(path, chunk_start + 4, console, buffer_size));
        TrackCursor stream(track.stream);
        // A track without even its first delta time ends at once, at tick 0.
        stream.open_window();
        track.first_delta = stream.read_varlen();
        if (stream.exhausted()) track.first_delta = 0;
        reader.smallest_first_delta = std::min(reader.smallest_first_delta, track.first_delta);

        // Past the chunk's data and the next chunk's type, onto its length.
        if (main.seek_by(static_cast<int64_t>(chunk_length) + 4) < 0) {
            throw console.system_error();
        }
    }
    main.close();

    if (reader.tracks.size() < expected) {
        console.out << "** MIDI file ends prematurely **\n";
        return false;
    }
    reader.merge();
    return true;
}

}  // namespace kervo
