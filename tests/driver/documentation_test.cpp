// The user documentation stays in step with the program: the README's option
// table and the manual page's OPTIONS list exactly the options of the usage
// text, the configuration guide covers every keyword and message, and the
// manual page's DIAGNOSTICS list every line the converter prints on its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/kit_run.h"

namespace {

const std::filesystem::path kSource(KERVO_SOURCE_DIR);

std::string text_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::set<char> matches(const std::string& text, const std::regex& pattern) {
    std::set<char> letters;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        letters.insert((*it)[1].str()[0]);
    return letters;
}

std::set<std::string> words_of(const std::string& text, const std::regex& pattern) {
    std::set<std::string> words;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        words.insert((*it)[1].str());
    return words;
}

TEST(Documentation, ReadmeAndManualPageListExactlyTheProgramsOptions) {
    const std::set<char> usage = matches(kervo::kUsageText, std::regex(R"(\[-([A-Za-z]))"));
    ASSERT_EQ(usage, (std::set<char>{'c', 'd', 'f', 'q', 's'}));
    // The help text lists each option at the start of a line: the usage
    // line's, and those that print the help and the version.
    const std::set<char> letters = matches(kervo::kHelpText, std::regex(R"(\n  -([A-Za-z]))"));
    ASSERT_EQ(letters, (std::set<char>{'c', 'd', 'f', 'h', 'q', 's'}));
    const std::set<std::string> long_options = words_of(kervo::kHelpText, std::regex(R"(\n  (?:-[a-z], )?--([a-z]+))"));
    ASSERT_EQ(long_options, (std::set<std::string>{"help", "version"}));

    const std::string readme = text_of(kSource / "README.md");
    EXPECT_EQ(matches(readme, std::regex(R"(\n\| `-([A-Za-z]))")), letters);
    EXPECT_EQ(words_of(readme, std::regex(R"(\n\| (?:`-[a-z]`, )?`--([a-z]+)`)")), long_options);

    const std::string manual = text_of(kSource / "docs" / "kervo.1");
    const auto start = manual.find(".SH OPTIONS");
    ASSERT_NE(start, std::string::npos);
    const auto end = manual.find(".SH ", start + 1);
    const std::string options = manual.substr(start, end - start);
    EXPECT_EQ(matches(options, std::regex(R"(\.TP\n\.B[IR]? \\-([A-Za-z]))")), letters);
    EXPECT_EQ(words_of(options, std::regex(R"(\.TP\n\.B[IR]? (?:\\-[a-z] ", " )?\\-\\-([a-z]+))")), long_options);
    // The synopsis is the usage line.
    EXPECT_EQ(matches(manual.substr(0, start), std::regex(R"(\[ \\-([A-Za-z]))")), usage);
}

TEST(Documentation, ConfigurationGuideCoversEveryKeywordAndMessage) {
    const std::string guide = text_of(kSource / "docs" / "configuration.md");
    const std::string manual = text_of(kSource / "docs" / "kervo.1");
    // Each keyword has its row in the guide's keyword table.
    for (const char* keyword :
         {"spath", "sample", "envelope", "autovibrato", "modfmt", "maxchan", "drumch", "rgmode", "fract", "extend",
          "nocopy", "expression", "sustain", "delay", "smartchan", "pan", "bend", "reuse", "loop", "title",
          "clock", "vibrato"}) {
        SCOPED_TRACE(keyword);
        EXPECT_TRUE(std::regex_search(guide, std::regex(std::string("\\n\\| `") + keyword + "[ `]")));
    }
    // The keywords that change the music each have their entry in the manual page.
    const auto start = manual.find(".SH CONVERSION KEYWORDS");
    ASSERT_NE(start, std::string::npos);
    const std::string entries = manual.substr(start, manual.find(".SH ", start + 1) - start);
    for (const char* keyword :
         {"expression", "sustain", "delay", "smartchan", "pan", "bend", "envelope", "autovibrato", "reuse", "loop",
          "title", "clock", "vibrato"}) {
        SCOPED_TRACE(keyword);
        EXPECT_TRUE(std::regex_search(entries, std::regex(std::string("\\.TP\\n\\.BI? ") + keyword + "\\b")));
    }
    for (const char* message : {"Cannot find config file: ", "Error in config file: line ",
                                "No default instrument defined in config file",
                                "No sample definitions found in config file"}) {
        SCOPED_TRACE(message);
        EXPECT_NE(guide.find(message), std::string::npos);
        EXPECT_NE(manual.find(message), std::string::npos);
    }
}

// The manual page's text as man shows it, near enough to find a message in:
// no font changes, and the escapes for '-', '\'' and '"' read as those characters.
std::string roff_to_text(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\\(aq)"), "'");
    return std::regex_replace(text, std::regex(R"(\\\(dq)"), "\"");
}

// The fixed start of every error and warning line that the sources print
// themselves (a literal handed to fatal(), emit_message() or the SoundFont
// reader's refuse()), with the file it is in: kervo-kit's (src/kit and
// driver/kit_*.cpp) or the converter's (all others).
std::vector<std::pair<std::string, std::string>> messages_of(bool kit) {
    std::vector<std::pair<std::string, std::string>> found;
    const std::regex call(R"((?:fatal|emit_message|refuse)\("((?:[^"\\]|\\.)+)\")");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource / "src")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".cpp") continue;
        if ((entry.path().parent_path().filename() == "kit" || name.rfind("kit_", 0) == 0) != kit) continue;
        const std::string code = text_of(entry.path());
        for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it)
            found.emplace_back((*it)[1].str(), name);
    }
    return found;
}

std::vector<std::pair<std::string, std::string>> converter_messages() { return messages_of(false); }

TEST(Documentation, ManualPageListsEveryMessageOfTheConverter) {
    const std::string manual = roff_to_text(text_of(kSource / "docs" / "kervo.1"));
    const auto start = manual.find(".SH DIAGNOSTICS");
    ASSERT_NE(start, std::string::npos);
    const std::string diagnostics = manual.substr(start, manual.find(".SH ", start + 1) - start);
    const auto messages = converter_messages();
    // The search itself must see the messages, or the test would pass on none.
    ASSERT_GE(messages.size(), 8u);
    for (const auto& [message, file] : messages) {
        SCOPED_TRACE(file + ": " + message);
        EXPECT_NE(diagnostics.find(message), std::string::npos);
    }
}

TEST(Documentation, KitManualPageListsItsOptionsAndEveryMessage) {
    const std::string manual = roff_to_text(text_of(kSource / "docs" / "kervo-kit.1"));
    const auto usage_options = [](const std::string& text, const std::regex& pattern) {
        std::set<std::string> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
            found.insert((*it)[1].str());
        return found;
    };
    const std::set<std::string> usage = usage_options(kervo::kit::kKitUsageText, std::regex(R"(\[(-{1,2}[a-z]+))"));
    ASSERT_EQ(usage, (std::set<std::string>{"-q", "--channels", "--format"}));
    const auto start = manual.find(".SH OPTIONS");
    ASSERT_NE(start, std::string::npos);
    const std::string options = manual.substr(start, manual.find(".SH ", start + 1) - start);
    // The options section also tells the two that print text, as the help does.
    std::set<std::string> listed = usage;
    for (const std::string& option : usage_options(kervo::kit::kKitHelpOptions, std::regex(R"(\n?  (-{1,2}[a-z]+))")))
        listed.insert(option);
    EXPECT_EQ(listed, (std::set<std::string>{"-q", "--channels", "--format", "-h", "--version"}));
    EXPECT_EQ(usage_options(options, std::regex(R"(\.TP\n\.B[IR]? (-{1,2}[a-z]+))")), listed);
    EXPECT_EQ(usage_options(manual.substr(0, start), std::regex(R"(\[ (-{1,2}[a-z]+))")), usage);

    const auto messages = messages_of(true);
    ASSERT_GE(messages.size(), 8u);
    for (const auto& [message, file] : messages) {
        SCOPED_TRACE(file + ": " + message);
        EXPECT_NE(manual.find(message), std::string::npos);
    }
}

}  // namespace
