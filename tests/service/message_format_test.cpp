/*
 * Checks the JSON text the service sends to clients. The JsonStringTest cases run escaping through
 * AppendJsonString. Two further tests check append_message_json for a whole message and
 * message_type_word for every type.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/json_text.h"
#include "service/message_json.h"

namespace sorvane {
namespace {

// Wraps AppendJsonString so each case compares one whole quoted string, quotes included.
std::string json_string(const std::string& text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

struct EscapeCase {
    const char* text;
    const char* json;
};

class JsonStringTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringTest, EscapesAsTheClientsExpect) { EXPECT_EQ(json_string(GetParam().text), GetParam().json); }

// Each invalid byte, cut sequence or overlong byte becomes the same three-byte sequence, while
// valid multi-byte letters and a four-byte sequence pass through unchanged; the slash is escaped
// too.
INSTANTIATE_TEST_SUITE_P(Cases, JsonStringTest,
                         ::testing::Values(EscapeCase{"a/b", R"("a\/b")"}, EscapeCase{"say \"hi\"", R"("say \"hi\"")"},
                                           EscapeCase{"back\\slash", R"("back\\slash")"},
                                           EscapeCase{"l1\r\nl2\tx", R"("l1\r\nl2\tx")"},
                                           EscapeCase{"\x01", R"("\u0001")"}, EscapeCase{"Grüße €", "\"Grüße €\""},
                                           EscapeCase{"\xF0\x9F\x94\x94", "\"\xF0\x9F\x94\x94\""},
                                           EscapeCase{"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
                                           EscapeCase{"cut \xC3", "\"cut \xEF\xBF\xBD\""},
                                           EscapeCase{"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""}));

TEST(MessageJsonTest, MembersInOrderWithoutWhitespace) {
    // Fixing TZ makes the expected stamps independent of the machine's zone; the last lines of the
    // test restore it for later tests.
    setenv("TZ", "UTC", 1);
    tzset();
    TServerMessageClass m;
    m.ID = "0B0E4B5C-1111-4222-8333-444455556666";
    m.StartDate = EncodeDateTime({2023, 10, 11, 14, 3, 7, 123});
    m.MessageType = TMessageType::mtCLEAR_INFO;
    m.TitleText = "T/1";
    m.MessageText = "M";
    m.confirm = true;
    std::string out;
    append_message_json(out, m);
    // Members come in a fixed order with no blanks. EndDate was never set and comes out as
    // 1899-12-30 at midnight. Booleans are bare words, and the title's slash is escaped as in the
    // string cases.
    EXPECT_EQ(out, R"({"id":"0B0E4B5C-1111-4222-8333-444455556666","startdate":"2023-10-11T14:03:07.123Z",)"
                   R"("enddate":"1899-12-30T00:00:00.000Z","type":"clear_info","title":"T\/1","message":"M",)"
                   R"("confirm":true,"sound":false})");
    unsetenv("TZ");
    tzset();
}

TEST(MessageJsonTest, TypeWords) {
    EXPECT_STREQ(message_type_word(TMessageType::mtALARM), "alarm");
    EXPECT_STREQ(message_type_word(TMessageType::mtINFO), "info");
    EXPECT_STREQ(message_type_word(TMessageType::mtCLEAR_ALARM), "clear_alarm");
    EXPECT_STREQ(message_type_word(TMessageType::mtCLEAR_INFO), "clear_info");
}

}  // namespace
}  // namespace sorvane
