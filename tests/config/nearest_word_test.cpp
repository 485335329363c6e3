/*
 * Checks edit_distance_within and nearest_word from two sides. Short random words are compared
 * with full_distance, a plain table that serves as the reference, while words of 100000 letters,
 * for which that table would need about 10^10 cells, get answers worked out by hand. The last test
 * feeds typed words to nearest_word against a keyword list and pins down when it gives no answer
 * and how ties fall.
 */
#include "config/nearest_word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kervo {
namespace {

// The whole table, no band: what the banded walk must agree with.
std::size_t full_distance(const std::string& a, const std::string& b) {
    // Folds ASCII letters only, independent of locale; the random words mix cases, so the banded
    // function must ignore case too.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Cheapest of deleting from a, inserting from b, or pairing the two letters. For "ab"
            // and "b", d[1][1] is 1, then d[2][1] = min(2, 3, 1 + 0) = 1.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
        }
    }
    return d[a.size()][b.size()];
}

TEST(NearestWord, BandedDistanceAgreesWithTheWholeTable) {
    // The fixed seed repeats the same words on each run, so a failure can be reproduced.
    std::mt19937 random(28);
    const std::string letters = "abAB";
    const auto word = [&] {
        // Lengths run from 0 to 6, so empty words are covered.
        std::string text(random() % 7, ' ');
        for (char& c : text) c = letters[random() % letters.size()];
        return text;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string a = word();
        const std::string b = word();
        const std::size_t limit = random() % 4;
        SCOPED_TRACE(a + " / " + b + " within " + std::to_string(limit));
        // Anything beyond the limit is reported as limit + 1: a true distance of 5 with limit 2
        // must give 3.
        EXPECT_EQ(edit_distance_within(a, b, limit), std::min(full_distance(a, b), limit + 1));
    }
}

TEST(NearestWord, LongWordsStayInTheBand) {
    const std::string base(100000, 'x');
    std::string two = base;
    // With the edits at opposite ends, the second one shows up only at the last letter.
    two[0] = 'y';
    two.back() = 'y';
    EXPECT_EQ(edit_distance_within(base, two, 2), 2u);
    EXPECT_EQ(edit_distance_within(base, two, 1), 2u);               // limit + 1
    EXPECT_EQ(edit_distance_within(base, base + "xy", 2), 2u);       // two appended
    EXPECT_EQ(edit_distance_within(base, base + "xyz", 2), 3u);      // too long to look at
    EXPECT_EQ(edit_distance_within("y" + base, base + "y", 2), 2u);  // a shift is two edits
}

TEST(NearestWord, PicksTheNearestCloseEnoughCandidate) {
    const std::vector<std::string_view> keywords = {"def", "spath", "sample", "maxchan", "smartchan", "pan", "delay"};
    struct Case {
        const char* word;
        const char* nearest;  // nullptr: none
    };
    // The allowed distance depends on the word: "sampel" reaches "sample" with two edits, but
    // "bad" is refused "pan" at the same distance.
    const Case cases[] = {
        {"maxchans", "maxchan"}, {"smartchn", "smartchan"}, {"MAXCHAN", "maxchan"}, {"sampel", "sample"},
        {"spat", "spath"},       {"pa", "pan"},             {"p", nullptr},         {"dx", nullptr},
        {"xyzzy", nullptr},      {"", nullptr},              {"delays", "delay"},    {"dela", "delay"},
        {"deff", "def"},         {"amples", "sample"},      {"bad", nullptr},       {"spth", "spath"},
        {"sampl", "sample"},     {"smple", "sample"},       {"dely", "delay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const auto nearest = nearest_word(c.word, keywords);
        if (c.nearest == nullptr) {
            EXPECT_FALSE(nearest.has_value());
        } else {
            // ASSERT leaves the test here, so an empty optional is not dereferenced below.
            ASSERT_TRUE(nearest.has_value());
            EXPECT_EQ(*nearest, c.nearest);
        }
    }
    // Of two equally near candidates the first is taken.
    EXPECT_EQ(nearest_word("bat", {"cat", "bad"}), "cat");
    EXPECT_EQ(nearest_word("bat", {"bad", "cat"}), "bad");
    EXPECT_EQ(nearest_word("bat", {"ba", "bat!"}), "ba");
    // The nearer wins over the earlier.
    EXPECT_EQ(nearest_word("sampel", {"sampler", "sample", "Sampel"}), "Sampel");
}

}  // namespace
}  // namespace kervo
