/*
 * Runs the converter in a fresh folder per case and compares exit code, standard output and
 * standard error exactly, so that what was printed before the failure shows how far the run had
 * got.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kervo {
namespace {

using testing::run_in;
using testing::TempDir;

// The configuration is read after the whole command line and before the output
// name and the banner.
TEST(RunConfig, ConfigurationComesBeforeTheBanner) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string config_name;
        std::string config;
        std::string out;
        std::string err;
    };
    // No case creates song.mid, so even the valid configuration ends with code 1. Its "modfmt 2"
    // already shows in the banner as 'song.mtm', while a missing file or a bad third line leaves
    // standard output empty.
    const Case cases[] = {
        {"missing file", {"kervo", "song"}, "", "", "",
         "kervo: Cannot find config file: kervo.cfg\n"},
        {"named by -c", {"kervo", "-cother.cfg", "song"}, "other.cfg", "def a\nsample a C2\nbad\n", "",
         "kervo: Error in config file: line 3\n"},
        {"MTM output", {"kervo", "song"}, "kervo.cfg", "def a\nsample a C2\nmodfmt 2\n",
         "kervo ver 0.3: Converting 'song.mid' to 'song.mtm'\n", "kervo: No such file or directory\n"},
        {"fract wins over -f", {"kervo", "-fx", "song"}, "kervo.cfg", "def a\nsample a C2\nfract 0\n", "",
         "kervo: Invalid quantize fraction - using default\nkervo: Error in config file: line 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (!c.config_name.empty()) dir.write(c.config_name, c.config);
        const auto result = run_in(dir.path(), c.args);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

}  // namespace
}  // namespace kervo
