#pragma once
// The configuration file: sample definitions, program lists, drum keys and the
// settings that override the command line.

#include <cstdio>
#include <string>

#include "config/configuration.h"
#include "base/console.h"
#include "base/settings.h"

namespace kervo {

// One line of an MS-DOS text file, of any length, without its line feed; every
// carriage return is dropped and a Ctrl-Z (0x1A) ends the file for good. False at
// the end of the file (check ferror to tell a read error from the end).
bool read_line(std::FILE* file, std::string& line);

// Reads the configuration: sets settings, fills config (registry and maps).
// Every error throws Fatal holding the line to print, such as "kervo: Error in
// config file: line 5"; a refused line adds a second that says what is wrong
// with it ("kervo: line 5: unknown keyword 'maxchans'; did you mean 'maxchan'?").
// Names that program or drum lines use without a sample line are warned of
// through `console`.
void read_config(const std::string& path, RunSettings& settings, Configuration& config,
                 const Console& console);

}  // namespace kervo
