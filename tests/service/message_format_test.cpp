#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "platform/json_text.h"
#include "service/client_report.h"
#include "service/message_json.h"

namespace sorvane {
namespace {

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

TEST(ClientReportTest, ReadsGuidReceivedAndConfirm) {
    const auto r = parse_client_report(R"({"confirm":"C","received":["A","B"],"guid":"x","other":1})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->guid, "x");
    EXPECT_EQ(r->received, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(r->confirm, "C");
}

TEST(ClientReportTest, ValuesTakenAsText) {
    const auto r = parse_client_report(R"({"guid":12.5,"received":[1,true,null,"s",[],{}],"confirm":["A"]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->guid, "12.5");
    EXPECT_EQ(r->received, (std::vector<std::string>{"1", "true", "null", "s", "", ""}));
    EXPECT_EQ(r->confirm, "");
}

TEST(ClientReportTest, ReceivedThatIsNotAnArrayIsIgnored) {
    const auto r = parse_client_report(R"({"received":"A"})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->received.empty());
    EXPECT_FALSE(r->confirm);
}

TEST(ClientReportTest, FirstOfDuplicateMembersCounts) {
    const auto r = parse_client_report(R"({"confirm":"first","confirm":"second","received":["a"],"received":["b"]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->confirm, "first");
    EXPECT_EQ(r->received, (std::vector<std::string>{"a"}));
}

TEST(ClientReportTest, BytesThatAreNotUtf8AreReadAsReplacementCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"B\xFCro-PC", "B\xEF\xBF\xBDro-PC"},                      // Latin-1
        {"\xC3", "\xEF\xBF\xBD"},                                  // cut short
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"B\xC3\xBCro", "B\xC3\xBCro"},                            // valid: unchanged
    };
    for (const auto& [guid, read] : cases) {
        const auto r = parse_client_report(R"({"guid":")" + guid + R"(","received":["A"],"confirm":"C"})");
        ASSERT_TRUE(r) << guid;
        EXPECT_EQ(r->guid, read);
        EXPECT_EQ(r->received, std::vector<std::string>{"A"});
        EXPECT_EQ(r->confirm, "C");
    }
    EXPECT_FALSE(parse_client_report("{\xFC"));  // still not JSON
}

TEST(ClientReportTest, TextThatIsNotJsonIsIgnored) {
    for (const char* text : {"", "Ping", "ping ", "{", "{\"a\":}", "[1,2"})
        EXPECT_FALSE(parse_client_report(text)) << text;
}

TEST(ClientReportTest, JsonThatIsNotAnObjectRaises) {
    for (const char* text : {"[1,2]", "\"s\"", "3", "true", "null"})
        EXPECT_THROW(parse_client_report(text), std::runtime_error) << text;
}

}  // namespace
}  // namespace sorvane
