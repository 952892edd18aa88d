/*
 * Checks that OneLogLine turns CR, LF, NUL, ESC and other bytes below 0x20 except tab into \r, \n
 * or uppercase \xHH escapes, while tab, DEL, spaces and non-ASCII UTF-8 bytes pass through
 * unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "logging/log_line.h"

namespace sorvane {
namespace {

using namespace std::string_literals;

TEST(OneLogLine, ControlCharactersBecomeReadableEscapes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"plain text, Grüße", "plain text, Grüße"},
        {"tab\tstays", "tab\tstays"},
        {"a\r\nb\nc\rd", "a\\r\\nb\\nc\\rd"},
        {"nul\0byte"s, "nul\\x00byte"},
        {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
        {"\x01\x07\x08\x0B\x0C\x1F", "\\x01\\x07\\x08\\x0B\\x0C\\x1F"},
        {"del\x7F and space stay", "del\x7F and space stay"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OneLogLine(c.text), c.expected) << c.expected;
}

}  // namespace
}  // namespace sorvane
