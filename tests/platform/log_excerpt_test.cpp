// How a browser's message text is cut for the log.
#include <gtest/gtest.h>

#include "platform/log_excerpt.h"

namespace sorvane {
namespace {

TEST(LogExcerpt, LongTextsKeepTheirBeginningAndSayTheirSize) {
    const std::string a999(999, 'a');
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"", ""},
        {"hello", "hello"},
        {std::string(1000, 'a'), std::string(1000, 'a')},
        {std::string(1001, 'a'), std::string(1000, 'a') + " ... (1001 bytes)"},
        {std::string(65536, 'b'), std::string(1000, 'b') + " ... (65536 bytes)"},
        // A two-byte character across the cut is left out whole.
        {a999 + "\xC3\xBC" + "zz", a999 + " ... (1003 bytes)"},
        // One that ends at the cut stays.
        {std::string(998, 'a') + "\xC3\xBC" + "zz", std::string(998, 'a') + "\xC3\xBC ... (1002 bytes)"},
        // A four-byte character across the cut.
        {std::string(998, 'a') + "\xF0\x9F\x94\xA5", std::string(998, 'a') + " ... (1002 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_excerpt(c.text), c.logged) << c.text.size();
}

}  // namespace
}  // namespace sorvane
