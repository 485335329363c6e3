#pragma once
// The whole kervo-kit run, from the argument vector to the exit code, inside the
// skeleton both programs share (driver/program.h): 0 when the kit was written,
// 1 after the usage text or an error line; 0 after the help or the version.

#include <string>
#include <vector>

#include "base/console.h"

namespace kervo::kit {

inline constexpr const char* kKitUsageText =
    "Usage: kervo-kit [-q] [--channels=N] [--format=mod|mtm|xm] bank.sf2 outdir\n"
    "  Writes a General MIDI kit for kervo into outdir: WAVE samples (8-bit, or\n"
    "  16-bit for XM) and kervo.cfg, made from the SoundFont's bank 0 programs\n"
    "  and its drum kit.\n"
    "  -q                   quiet: no progress lines\n"
    "  --channels=N         the modules' channels, 1 to 32 (default 24, XM 32)\n"
    "  --format=mod|mtm|xm  Protracker MOD (the default), MultiTracker MTM or\n"
    "                       FastTracker 2 XM\n";

// Printed by -h and --help: the usage text and the two options that print text.
// The usage text itself stays as it was, since a wrapper may read it after an error.
inline constexpr const char* kKitHelpOptions =
    "  -h, --help           print this text\n"
    "  --version            print the version\n";

int kit_run(const std::vector<std::string>& args, Console& console);

}  // namespace kervo::kit
