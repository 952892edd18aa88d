/*
 * Checks the ASCII-only text helpers. Case-insensitive equality and the LessIgnoringCase ordering
 * must agree on which pairs count as equal, and IntegerOrZero must parse signed decimals.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ascii_text.h"

namespace sorvane {
namespace {

struct CaseCase {
    std::string a, b;
    bool equal;
};

// Only A-Z fold: neighbours that a careless fold (c | 0x20) or a Latin-1
// locale would take for each other stay apart.
TEST(AsciiTextTest, LetterCaseFoldsForAToZOnly) {
    const CaseCase cases[] = {
        {"100-Continue", "100-continue", true},
        {"INSTALL", "install", true},
        {"", "", true},
        {"alarm", "alarm ", false},
        {"@", "`", false},
        {"[", "{", false},
        {"\xC4", "\xE4", false},
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
        {std::string("a\0b", 3), "a", false},
    };
    const LessIgnoringCase less;
    for (const auto& c : cases) {
        EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Two texts are equal under the ordering when neither is less, so the same rows test both
        // functions' folding.
        EXPECT_EQ(!less(c.a, c.b) && !less(c.b, c.a), c.equal) << c.a << " / " << c.b;
    }
}

struct NumberCase {
    std::string text;
    int value;
};

// Only a whole text of decimal digits within int range parses, with one optional sign. Blanks,
// hex, fractions, "12abc" and 2147483648 all give 0, so 0 cannot tell "0" from bad input.
TEST(AsciiTextTest, IntegerOrZeroTakesDecimalsWithAnOptionalPlus) {
    const NumberCase cases[] = {
        {"12", 12}, {"+12", 12}, {"-3", -3}, {"0", 0},    {"2147483647", 2147483647}, {"", 0},      {"+", 0},
        {"++1", 0}, {" 1", 0},   {"1 ", 0},  {"0x10", 0}, {"2147483648", 0},          {"12abc", 0}, {"1.5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(IntegerOrZero(c.text), c.value) << "[" << c.text << "]";
}

}  // namespace
}  // namespace sorvane
