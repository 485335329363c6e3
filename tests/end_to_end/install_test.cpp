// `make install` as a user meets it: the installed kit works from any
// directory, so a song converts there without a warning into a module that
// plays; and a packager's DESTDIR moves the files but not the names in them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

[[maybe_unused]] double rms(const std::vector<int16_t>& audio) {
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
                             "share/kervo/kit/kervo-mtm.cfg", "share/kervo/kit/kervo-xm.cfg",
                             "share/kervo/kit/piano_lo.wav"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(root / file));
    }

    struct Case {
        const char* config;
        const char* module;
        const char* err;
    };
    // The MOD kit's 8 channels are one too few for one note of the demo.
    const char* const one_channel_short = "kervo: Warning -- The song plays up to 9 notes at once, the module has 8 "
                                          "channels: 1 note left out; a \"maxchan 9\" line keeps them all\n";
    for (const Case& c : {Case{"kervo.cfg", "demo.mod", one_channel_short}, Case{"kervo-mtm.cfg", "demo.mtm", ""},
                          Case{"kervo-xm.cfg", "demo.xm", ""}}) {
        SCOPED_TRACE(c.config);
        const TempDir elsewhere;
        fs::copy_file(fs::path(KERVO_SOURCE_DIR) / "examples" / "demo.mid", elsewhere.path() / "demo.mid");
        const auto result = run_program((root / "bin" / "kervo").string(), elsewhere.path(),
                                        {"-q", "-c" + (root / "share/kervo/kit" / c.config).string(), "demo"});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.err, c.err) << "every sample of the installed kit is found";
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

std::string text_of(const fs::path& file) {
    const auto bytes = read_file(file.string());
    return std::string(bytes.begin(), bytes.end());
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// The lines that a configuration acts on: neither comments nor blank lines.
std::vector<std::string> working_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] != '#') lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// What an install writes is true for where it went: the kit's configurations
// name its directory in their spath line and in their comments send nobody to
// the current directory, and the manual pages name the installed kit under
// this prefix (in troff's spelling: "\-" for a hyphen). A packager's DESTDIR
// moves the files but not the names in them.
TEST(Install, WhatItWritesNamesItsOwnPrefix) {
    const TempDir top;
    const TempDir stage;
    struct Case {
        std::string prefix;
        std::string destdir;
    };
    for (const Case& c : {Case{(top.path() / "a").string(), ""}, Case{(top.path() / "my-kervo").string(), ""},
                          Case{"/opt/kervo", stage.path().string()}}) {
        SCOPED_TRACE(c.prefix + (c.destdir.empty() ? "" : " under DESTDIR"));
        ASSERT_EQ(install(c.prefix, c.destdir), 0);
        const fs::path root = c.destdir.empty() ? fs::path(c.prefix) : fs::path(c.destdir + c.prefix);
        EXPECT_TRUE(fs::is_regular_file(root / "bin/kervo"));
        const std::string kit = c.prefix + "/share/kervo/kit";
        for (const char* config : {"kervo.cfg", "kervo-mtm.cfg", "kervo-xm.cfg"}) {
            SCOPED_TRACE(config);
            const std::string text = text_of(root / "share/kervo/kit" / config);
            EXPECT_NE(text.find("\nspath " + kit + "/\n"), std::string::npos);
            EXPECT_EQ(text.find("current directory"), std::string::npos) << text.substr(0, 600);
            EXPECT_EQ(text.find("/usr/local"), std::string::npos) << text.substr(0, 600);
            // Besides the spath line, the bundled configuration acts as it is.
            std::vector<std::string> expected = {"spath " + kit + "/"};
            const auto bundled = working_lines(text_of(fs::path(KERVO_SOURCE_DIR) / "examples/kit" / config));
            expected.insert(expected.end(), bundled.begin(), bundled.end());
            EXPECT_EQ(working_lines(text), expected);
            EXPECT_NE(fs::status(root / "share/kervo/kit" / config).permissions() & fs::perms::others_read,
                      fs::perms::none);
        }
        std::string page_kit = kit;
        for (auto at = page_kit.find('-'); at != std::string::npos; at = page_kit.find('-', at + 2))
            page_kit.insert(at, "\\");
        for (const char* page : {"kervo.1", "kervo-kit.1"}) {
            SCOPED_TRACE(page);
            const std::string source = text_of(fs::path(KERVO_SOURCE_DIR) / "docs" / page);
            const std::string installed = text_of(root / "share/man/man1" / page);
            EXPECT_EQ(installed.find("/usr/local"), std::string::npos);
            EXPECT_EQ(count_of(installed, page_kit), count_of(source, "/usr/local/share/kervo/kit"));
            EXPECT_NE(fs::status(root / "share/man/man1" / page).permissions() & fs::perms::others_read,
                      fs::perms::none);
        }
        EXPECT_EQ(count_of(text_of(root / "share/man/man1/kervo.1"), page_kit), 3u)
            << "the kit's entry under FILES and the two examples";
    }
}

// A prefix whose path holds a blank, given to make or found through a
// relative prefix in a folder whose name holds one, or given to cmake
// --install: refused before anything is built or installed, and nothing is
// left behind.
TEST(Install, APrefixWithABlankIsRefusedBeforeAnythingIsDone) {
    const TempDir top;
    fs::create_directory(top.path() / "a b");
    const std::string build = (top.path() / "build").string();
    struct Case {
        const char* what;
        std::string program;
        fs::path dir;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"make install, a blank in PREFIX", "make", top.path(),
         {"-C", KERVO_SOURCE_DIR, "install", "PREFIX=" + (top.path() / "with blank").string(), "INSTALL_BUILD=" + build}},
        {"make install, a relative PREFIX in a folder with a blank", "make", top.path() / "a b",
         {"-f", std::string(KERVO_SOURCE_DIR) + "/Makefile", "install", "PREFIX=stage", "INSTALL_BUILD=" + build}},
        {"cmake --install", KERVO_CMAKE_COMMAND, top.path(),
         {"--install", KERVO_BINARY_DIR, "--prefix", (top.path() / "with blank").string()}},
    };
    const auto everything_under = [](const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path().string());
        return names;
    };
    const std::set<std::string> before = everything_under(top.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = run_program(c.program, c.dir, c.args);
        EXPECT_NE(result.code, 0);
        EXPECT_NE((result.out + result.err).find("holds a blank"), std::string::npos) << result.out << result.err;
        EXPECT_EQ((result.out + result.err).find("Installing"), std::string::npos) << result.out;
        EXPECT_EQ(everything_under(top.path()), before);
    }
    // make's own reading of the blank: "/top/with" and ./blank as two words.
    EXPECT_FALSE(fs::exists(fs::path(KERVO_SOURCE_DIR) / "blank"));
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
