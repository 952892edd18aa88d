// The JSON texts of the browser updates and the embedded file look-up.
#include <gtest/gtest.h>

#include "platform/embedded_resources.h"
#include "platform/json_text.h"
#include "webconsole/console_resources.h"
#include "webconsole/update_json.h"

namespace sorvane {
namespace {

TEST(UpdateJson, EscapesAsTheBrowserScriptExpects) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"</td>", "\"<\\/td>\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\r\n\t\x01", "\"\\r\\n\\t\\u0001\""},
        {"L\xC3\xB6schen \xE2\x82\xAC", "\"L\xC3\xB6schen \xE2\x82\xAC\""},  // stays UTF-8
        {"bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // not UTF-8: replaced
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},        // a surrogate is not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.text), c.expected) << c.text;
}

// div_name always comes before div_data, the pairs stay in the order given, and an empty list
// still yields the "divs" member.
TEST(UpdateJson, UpdatesHaveNoWhiteSpaceAndFixedMemberOrder) {
    EXPECT_EQ(
        divs_update({{"cs_A", "3 / 1"}, {"cr_A", "2"}}),
        "{\"divs\":[{\"div_name\":\"cs_A\",\"div_data\":\"3 \\/ 1\"},{\"div_name\":\"cr_A\",\"div_data\":\"2\"}]}");
    EXPECT_EQ(divs_update({}), "{\"divs\":[]}");
    EXPECT_EQ(client_count_update(0), "{\"div_current_clients\":\"aktive Clients:0\"}");
}

// The whole name must match, ignoring case only; a prefix is not found, and asking for the bytes
// of a missing name throws.
TEST(EmbeddedFiles, NamesAreFoundWithoutRegardToCase) {
    static const unsigned char bytes[] = {'a', 'b'};
    const TEmbeddedFile table[] = {{"JQUERY_JS", bytes, 2}};
    EXPECT_NE(FindEmbeddedFile(table, "jquery_js"), nullptr);
    EXPECT_EQ(FindEmbeddedFile(table, "jquery_j"), nullptr);
    EXPECT_EQ(EmbeddedFileBytes(table, "Jquery_Js"), "ab");
    EXPECT_THROW(EmbeddedFileBytes(table, "MISSING"), std::runtime_error);
}

// The length field decides, not the array: "TEN" reads 10 of the 12 bytes and is returned empty,
// while "ELEVEN" comes back whole. An unknown name throws.
TEST(EmbeddedFiles, TheConsoleReadsFilesOfTenBytesOrFewerAsEmpty) {
    static const unsigned char bytes[] = "0123456789A";
    const TEmbeddedFile table[] = {{"TEN", bytes, 10}, {"ELEVEN", bytes, 11}};
    EXPECT_EQ(read_embedded_file(table, "ten"), "");
    EXPECT_EQ(read_embedded_file(table, "eleven"), "0123456789A");
    EXPECT_THROW(read_embedded_file(table, "twelve"), std::runtime_error);
}

}  // namespace
}  // namespace sorvane
