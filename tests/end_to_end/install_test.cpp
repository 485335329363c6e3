// `make install` as a user meets it: the installed kit works from any
// directory, so a song converts there without a warning into a module that
// plays; and a packager's DESTDIR moves the files but not the names in them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "end_to_end/players.h"
#include "support/process.h"
#include "support/test_support.h"

namespace kervo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;
using testing::shell_quote;
using testing::TempDir;

// `cmake --install` of this build, as `make install` runs it after building.
int install(const std::string& prefix, const std::string& destdir = "") {
    const std::string command = "DESTDIR=" + shell_quote(destdir) + " " + shell_quote(KERVO_CMAKE_COMMAND) +
                                " --install " + shell_quote(KERVO_BINARY_DIR) + " --prefix " + shell_quote(prefix) +
                                " >/dev/null";
    return std::system(command.c_str());
}

double rms(const std::vector<int16_t>& audio) {
    double sum = 0;
    for (int16_t sample : audio) sum += static_cast<double>(sample) * sample;
    return audio.empty() ? 0 : std::sqrt(sum / static_cast<double>(audio.size()));
}

TEST(Install, TheInstalledKitConvertsFromAnyDirectory) {
    const TempDir prefix;
    ASSERT_EQ(install(prefix.path().string()), 0);
    const fs::path root = prefix.path();
    for (const char* file : {"bin/kervo", "bin/kervo-kit", "share/man/man1/kervo.1", "share/man/man1/kervo-kit.1",
                             "share/doc/kervo/configuration.md", "share/kervo/kit/kervo.cfg",
                             "share/kervo/kit/kervo-mtm.cfg", "share/kervo/kit/piano_lo.wav"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(root / file));
    }

    struct Case {
        const char* config;
        const char* module;
    };
    for (const Case& c : {Case{"kervo.cfg", "demo.mod"}, Case{"kervo-mtm.cfg", "demo.mtm"}}) {
        SCOPED_TRACE(c.config);
        const TempDir elsewhere;
        fs::copy_file(fs::path(KERVO_SOURCE_DIR) / "examples" / "demo.mid", elsewhere.path() / "demo.mid");
        const auto result = run_program((root / "bin" / "kervo").string(), elsewhere.path(),
                                        {"-q", "-c" + (root / "share/kervo/kit" / c.config).string(), "demo"});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.err, "") << "every sample of the installed kit is found";
        EXPECT_EQ(result.out, "");
        const auto bytes = read_file(elsewhere.file(c.module));
        ASSERT_GT(bytes.size(), 10000u);
        if (!testing::kHaveOpenmpt) GTEST_SKIP() << "libopenmpt is not installed (Debian: libopenmpt-dev)";
#ifdef KERVO_HAVE_OPENMPT
        testing::OpenmptModule module(bytes);
        ASSERT_TRUE(module.loaded());
        EXPECT_GT(module.samples(), 5);
        EXPECT_GT(rms(module.render(10.0)), 500.0) << "the module plays";
#endif
    }
}

// The tree lands under DESTDIR, and the kit's configurations name the prefix
// the package will be unpacked at.
TEST(Install, DestdirMovesTheFilesButNotTheKitsPath) {
    const TempDir stage;
    ASSERT_EQ(install("/opt/kervo", stage.path().string()), 0);
    const fs::path kit = stage.path() / "opt/kervo/share/kervo/kit";
    ASSERT_TRUE(fs::is_regular_file(stage.path() / "opt/kervo/bin/kervo"));
    for (const char* config : {"kervo.cfg", "kervo-mtm.cfg"}) {
        SCOPED_TRACE(config);
        const auto bytes = read_file((kit / config).string());
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find("\nspath /opt/kervo/share/kervo/kit/\n"), std::string::npos);
        // The bundled file follows whole.
        const auto bundled = read_file((fs::path(KERVO_SOURCE_DIR) / "examples/kit" / config).string());
        EXPECT_EQ(text.substr(text.size() - bundled.size()), std::string(bundled.begin(), bundled.end()));
    }
}

// make install hands PREFIX (made absolute) and DESTDIR to that same command.
TEST(Install, MakeInstallPassesPrefixAndDestdir) {
    const std::string command = "make -n -C " + shell_quote(KERVO_SOURCE_DIR) + " install INSTALL_BUILD=" +
                                shell_quote(KERVO_BINARY_DIR) + " PREFIX=/p/q DESTDIR=/d 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string printed;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) printed += buffer;
    pclose(pipe);
    EXPECT_NE(printed.find("DESTDIR=\"/d\" cmake --install " + std::string(KERVO_BINARY_DIR) + " --prefix \"/p/q\""),
              std::string::npos)
        << printed;
}

}  // namespace
}  // namespace kervo
