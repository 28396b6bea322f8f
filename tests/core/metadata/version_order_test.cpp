/*
 * Checks the loose version ordering. compare_versions gives a signed result for two version texts,
 * and LooseVersion splits a text into number and text components that the comparison and the
 * operators < and == work on. Each table row is checked in both directions, so every row also
 * tests that swapping the arguments flips the sign.
 */
#include "utils/version_order.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(LooseVersion, OrdersTheTable) {
    struct Row {
        const char* a;
        const char* b;
        int expected;  // sign of compare(a, b)
    };
    // Numbers compare by value, not as text: "1.01" equals "1.1" because leading zeros are
    // ignored, and twenty-digit numbers compare without overflow. A longer version outranks its
    // prefix, so "1.21.0rc1" sorts after "1.21.0". Numbers sort before letters, and an upper-case
    // letter before a lower-case one.
    const Row rows[] = {
        {"1.0", "1.0.0", -1},        {"1.10", "1.9", 1},      {"1.21.0", "1.21.0rc1", -1},
        {"1.0", "1.0", 0},           {"1.0", "1.1", -1},      {"1.0", "2", -1},
        {"1.0", "", 1},              {"1", "a", -1},          {"1.a", "1.1", 1},
        {"1.01", "1.1", 0},          {"1.0a", "1.0b", -1},    {"1.0b", "1.0-", 1},
        {"99999999999999999999", "99999999999999999998", 1}, {"1.2.3", "1.2.3.0", -1},
        {"2.0", "10.0", -1},         {"1.0rc1", "1.0rc2", -1}, {"1.0.post1", "1.0", 1},
        {"1.0A", "1.0a", -1},
    };
    for (const auto& row : rows) {
        const int got = compare_versions(row.a, row.b);
        // (got > 0) - (got < 0) reduces any magnitude to -1, 0 or 1, so only the sign of
        // compare_versions is fixed by the table.
        EXPECT_EQ((got > 0) - (got < 0), row.expected) << row.a << " vs " << row.b;
        const int back = compare_versions(row.b, row.a);
        EXPECT_EQ((back > 0) - (back < 0), -row.expected) << row.b << " vs " << row.a;
    }
}

TEST(LooseVersion, CutsIntoNumbersLettersAndOtherRuns) {
    // Dots only separate, and the empty piece between two dots vanishes. The capital B stays with
    // the dash as "-B", while the lowercase "eta" forms its own component.
    const LooseVersion v("1.21.0rc1-Beta..x");
    const auto& c = v.components();
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(std::get<LooseVersion::Number>(c[0]).digits, "1");
    EXPECT_EQ(std::get<LooseVersion::Number>(c[1]).digits, "21");
    EXPECT_EQ(std::get<LooseVersion::Number>(c[2]).digits, "0");
    EXPECT_EQ(std::get<std::string>(c[3]), "rc");
    EXPECT_EQ(std::get<LooseVersion::Number>(c[4]).digits, "1");
    EXPECT_EQ(std::get<std::string>(c[5]), "-B");
    EXPECT_EQ(std::get<std::string>(c[6]), "eta");
    EXPECT_EQ(std::get<std::string>(c[7]), "x");
    EXPECT_TRUE(LooseVersion("1.0") < LooseVersion("1.0.0"));
    EXPECT_TRUE(LooseVersion("1.00") == LooseVersion("1.0"));
}

}  // namespace
}  // namespace zv
