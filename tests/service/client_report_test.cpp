// What a desktop client's report gives, for well-formed and malformed texts
// alike: the message handler's results, log lines and answers follow from it.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/client_report.h"

namespace sorvane {
namespace {

// The three results a text can have: parse_client_report gives nothing (ignored), throws
// std::runtime_error (raises), or gives a report whose members are checked (read).
enum class Outcome { ignored, raises, read };

// One text and what it must give. guid, received and confirm are checked only when outcome is
// read.
struct ReportCase {
    std::string text;
    Outcome outcome;
    // An empty optional and an optional holding "" are different expectations: no member versus an
    // empty text.
    std::optional<std::string> guid;
    std::vector<std::string> received;
    std::optional<std::string> confirm;
};

// Ignored and Raises leave the expected members empty, since ExpectOutcome never looks at them for
// those outcomes.
ReportCase Ignored(std::string text) { return {std::move(text), Outcome::ignored, {}, {}, {}}; }
ReportCase Raises(std::string text) { return {std::move(text), Outcome::raises, {}, {}, {}}; }
ReportCase Read(std::string text, std::optional<std::string> guid, std::vector<std::string> received,
                std::optional<std::string> confirm) {
    return {std::move(text), Outcome::read, std::move(guid), std::move(received), std::move(confirm)};
}

// Copies report.received in order into a std::vector<std::string>, so EXPECT_EQ can compare it
// with the case's expected list.
std::vector<std::string> received_texts(const TClientReport& report) {
    std::vector<std::string> texts;
    for (const std::string& id : report.received) texts.push_back(id);
    return texts;
}

// Control bytes and bytes above ASCII shown as \xNN, long texts cut, so that a
// failing case can be told from the others.
std::string shown(const std::string& text) {
    std::string out;
    // Only the first 120 bytes are shown. For example, a 300-byte text shows 120 bytes followed by
    // "... (300 bytes)".
    for (const char c : text.substr(0, 120)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            // The high nibble comes first, then the low one: byte 0xFC is shown as the four
            // characters \xFC.
            out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
        }
    }
    if (text.size() > 120) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

void ExpectOutcome(const ReportCase& c) {
    // Every failure inside this call is labelled with the shown text, so one bad case among many
    // can be found.
    SCOPED_TRACE(shown(c.text));
    switch (c.outcome) {
        case Outcome::ignored: EXPECT_FALSE(parse_client_report(c.text)); return;
        case Outcome::raises: EXPECT_THROW(parse_client_report(c.text), std::runtime_error); return;
        case Outcome::read: {
            const auto report = parse_client_report(c.text);
            // On failure the ASSERT returns from this function only, so ExpectOutcomes goes on
            // with the remaining cases.
            ASSERT_TRUE(report);
            EXPECT_EQ(report->guid, c.guid);
            EXPECT_EQ(received_texts(*report), c.received);
            EXPECT_EQ(report->confirm, c.confirm);
            return;
        }
    }
}

// Cases run one after another, and a failing case does not stop the rest.
void ExpectOutcomes(const std::vector<ReportCase>& cases) {
    for (const ReportCase& c : cases) ExpectOutcome(c);
}

// The output is reserved up front, since the nesting test asks for 100000 copies of a part.
std::string repeated(const std::string& part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// A short name for "no such member" in the expected values.
const std::nullopt_t none = std::nullopt;

// Member order, unknown members and whitespace make no difference. A received that is missing,
// null, a string or an object gives an empty list, and members nested under other names are not
// taken.
TEST(ClientReportTest, WellFormedReports) {
    // clang-format off
    ExpectOutcomes({
        Read(R"({"confirm":"C","received":["A","B"],"guid":"x","other":1})", "x", {"A", "B"}, "C"),
        Read(" \t{ \"guid\" : \"g\" ,\r\n \"received\" : [ \"A\" , \"B\" ] , \"confirm\" : \"C\" }\n ",
             "g", {"A", "B"}, "C"),
        Read("{}", none, {}, none),
        Read(R"({"other":{"guid":"n"}})", none, {}, none),
        Read(R"({"received":[]})", none, {}, none),
        Read(R"({"received":"A"})", none, {}, none),
        Read(R"({"received":{"0":"A"}})", none, {}, none),
        Read(R"({"received":null,"confirm":"C"})", none, {}, "C"),
        Read(R"({"guid":"","received":[""],"confirm":""})", "", {""}, ""),
        Read(R"({"received":[")" + std::string(200, 'a') + R"(","",")" + std::string(70000, 'b') + R"("]})", none,
             {std::string(200, 'a'), "", std::string(70000, 'b')}, none),
        // Names are compared exactly, after their escapes are read.
        Read(R"({"Guid":"a","GUID":"b"," guid":"c","guid ":"d","confirm\u0000":"e"})", none, {}, none),
        Read(R"({"\u0067uid":"x","re\u0063eived":["A"],"\u0063onfirm":"C"})", "x", {"A"}, "C"),
        // A byte order mark before the text is passed over; the library
        // reads a NUL byte as the end of the text.
        Read("\xEF\xBB\xBF{\"guid\":\"x\"}", "x", {}, none),
        Read(std::string("{\"guid\":\"x\"}\0}{", 15), "x", {}, none),
    });
    // clang-format on
}

TEST(ClientReportTest, ValuesTakenAsText) {
    // clang-format off
    ExpectOutcomes({
        Read(R"({"guid":12.5,"received":[1,true,null,"s",[],{}],"confirm":["A"]})",
             "12.5", {"1", "true", "null", "s", "", ""}, ""),
        Read(R"({"received":[false,[["x"]],{"a":"x"},[{}],-1],"guid":{"a":"x"},"confirm":{}})",
             "", {"false", "", "", "", "-1"}, ""),
        Read(R"({"guid":true,"confirm":false})", "true", {}, "false"),
        Read(R"({"guid":null,"confirm":null})", "null", {}, "null"),
        Read(R"({"guid":"\"\\\/\b\f\n\r\t","confirm":"a\u0000b"})", "\"\\/\b\f\n\r\t", {},
             std::string("a\0b", 3)),
        Read(R"({"guid":"\u0041\u00fc\u20AC\ud83d\udd14"})", "A\xC3\xBC\xE2\x82\xAC\xF0\x9F\x94\x94", {}, none),
        Read("{\"guid\":\"del \x7F ok\"}", "del \x7F ok", {}, none),
    });
    // clang-format on
}

TEST(ClientReportTest, NumbersTakenAsTheirJsonText) {
    // Each number as the JSON library writes it back: integers as they are,
    // those beyond 64 bits and every fraction or exponent as a double.
    const std::pair<const char*, const char*> numbers[] = {
        {"0", "0"},
        {"-0", "0"},
        {"42", "42"},
        {"-42", "-42"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "9223372036854775808"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        {"123456789012345678901234567890", "1.2345678901234568e+29"},
        {"1.0", "1.0"},
        {"2.50", "2.5"},
        {"-0.0", "-0.0"},
        {"0.1", "0.1"},
        {"1e5", "100000.0"},
        {"1E5", "100000.0"},
        {"1e+2", "100.0"},
        {"1e14", "100000000000000.0"},
        {"1e15", "1e+15"},
        {"1e16", "1e+16"},
        {"1.5e300", "1.5e+300"},
        {"1e-7", "1e-07"},
        {"0.0001", "0.0001"},
        {"5e-324", "5e-324"},
        {"1e-400", "0.0"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"3.141592653589793", "3.141592653589793"},
    };
    // Each number goes into all three members, so guid, the single received entry and confirm must
    // all give the same text. For example, 1e5 must give 100000.0 in each.
    for (const auto& [number, text] : numbers) {
        ExpectOutcome(
            Read(std::string(R"({"guid":)") + number + R"(,"received":[)" + number + R"(],"confirm":)" + number + "}",
                 text, {text}, text));
    }
}

// Numbers too large for a double, such as 1e400, do not make a text ignored. Where they appear as
// member values, their text is kept exactly as written, sign and exponent letter included.
TEST(ClientReportTest, NumbersBeyondTheRangeOfADoubleAreReadAsWritten) {
    // Four hundred nines are far beyond the largest double, so this value is kept as written.
    const std::string four_hundred_digits(400, '9');
    // clang-format off
    ExpectOutcomes({
        Read(R"({"received":["A"],"confirm":"A","x":1e400})", none, {"A"}, "A"),
        Read(R"({"guid":1e400,"received":[-1E+400,)" + four_hundred_digits + R"(],"confirm":-0.5e999})", "1e400",
             {"-1E+400", four_hundred_digits}, "-0.5e999"),
        // Numbers in range beside them are written back by the library as ever.
        Read(R"({"guid":1E5,"received":[1e400, 2.50 ,1e-400],"confirm":1.0})", "100000.0", {"1e400", "2.5", "0.0"},
             "1.0"),
        // Strings are left as they are, quotes and numbers inside them too.
        Read(R"({"guid":"\" 1e400 ","received":[1e400],"confirm":"1e400"})", "\" 1e400 ", {"1e400"}, "1e400"),
        Raises("1e400"), Raises("[1e400]"), Raises(" -1e400 "),
        // What is not JSON stays so.
        Ignored(R"({"received":[1e400],"x":1.})"), Ignored(R"({"received":[1e400])"),
        Ignored(R"({"received":[1e400e5]})"), Ignored(R"({"received":[1e400 1e400]})"),
        Ignored(R"({"received":[1e400],1e400:1})"), Ignored(R"({1e400 : 1})"), Ignored(R"({"a":01e400})"),
        Ignored(R"({"a":1e400,})"), Ignored(R"({"a":"1e400)"), Ignored(R"({"a":[1e400,"x\"]})"),
    });
    // clang-format on
}

// Of repeated member names, only the first is used, even when it has the wrong type and a later
// one would fit. For example, received "A" followed by received ["B"] gives an empty list. A name
// written with escapes counts as the same name.
TEST(ClientReportTest, FirstOfDuplicateMembersCounts) {
    // clang-format off
    ExpectOutcomes({
        Read(R"({"confirm":"first","confirm":"second","received":["a"],"received":["b"]})", none, {"a"}, "first"),
        Read(R"({"guid":"a","guid":"b","guid":"c"})", "a", {}, none),
        Read(R"({"guid":{},"guid":"b"})", "", {}, none),
        Read(R"({"received":"A","received":["B"]})", none, {}, none),
        Read(R"({"received":{"x":["A"]},"received":["B"]})", none, {}, none),
        Read(R"({"received":["A"],"received":"B"})", none, {"A"}, none),
        Read(R"({"confirm":null,"confirm":"C"})", none, {}, "null"),
        Read(R"({"\u0067uid":"x","guid":"y"})", "x", {}, none),
        // Members of the same names deeper down are not the report's.
        Read(R"({"x":{"guid":"n","confirm":"n","received":["n"]},"guid":"g"})", "g", {}, none),
        Read(R"({"received":[{"received":["n"]},["guid"],{"a":1,"a":2}],"confirm":[{"confirm":"n"}]})",
             none, {"", "", ""}, ""),
        Read(R"({"x":{"a":1,"a":{"b":2,"b":3}},"guid":"g","x":[{"guid":"n"}]})", "g", {}, none),
    });
    // clang-format on
}

// Anything the JSON grammar rejects gives no report rather than an exception. This includes text
// after the object, comments, raw tabs or line breaks inside strings, and lone or unpaired
// surrogate escapes.
TEST(ClientReportTest, TextThatIsNotJsonIsIgnored) {
    // clang-format off
    ExpectOutcomes({
        Ignored(""), Ignored(" "), Ignored("\r\n"), Ignored("Ping"), Ignored("ping "), Ignored("pong"),
        Ignored("{"), Ignored("}"), Ignored("{,}"), Ignored("[,]"), Ignored("[1,2"), Ignored("\"unterminated"),
        Ignored(R"({"guid"})"), Ignored(R"({"guid":})"), Ignored(R"({"guid":"x")"), Ignored(R"({"guid":"x",})"),
        Ignored(R"({"received":["A",]})"), Ignored(R"({"received":["A" "B"]})"),
        Ignored(R"({"guid":"x" "confirm":"y"})"), Ignored(R"({guid:"x"})"), Ignored("{'guid':'x'}"),
        // Trailing text after the object, however short.
        Ignored(R"({"guid":"x"}x)"), Ignored(R"({"guid":"x"}{})"), Ignored(R"({"guid":"x"},)"),
        Ignored(R"({"guid":"x"}//c)"), Ignored(std::string("\0", 1)), Ignored(std::string("{\"guid\":\"x\0\"}", 13)),
        Ignored(R"({/*c*/"guid":"x"})"),
        // Numbers and words that JSON does not have.
        Ignored(R"({"a":01})"), Ignored(R"({"a":1.})"), Ignored(R"({"a":.5})"), Ignored(R"({"a":+1})"),
        Ignored(R"({"a":1e})"), Ignored(R"({"a":-})"), Ignored(R"({"a":0x10})"), Ignored(R"({"a":NaN})"),
        Ignored(R"({"a":Infinity})"), Ignored(R"({"a":tru})"), Ignored(R"({"a":nul})"), Ignored(R"({"a":True})"),
        // Strings that JSON does not have.
        Ignored(R"({"guid":"\x"})"), Ignored(R"({"guid":"\u12"})"), Ignored(R"({"guid":"\ud800"})"),
        Ignored(R"({"guid":"\udc00"})"), Ignored(R"({"guid":"\ud800\u0041"})"), Ignored("{\"guid\":\"a\tb\"}"),
        Ignored("{\"guid\":\"a\nb\"}"),
        // A broken report of every member, even when the members before it were well-formed.
        Ignored(R"({"guid":"g","received":["A","B"],"confirm":"C","x":[})"),
        Ignored(R"({"received":["A","B"],"confirm":"C"]})"),
    });
    // clang-format on
}

// Well-formed JSON whose top level is not an object throws instead. This holds even after a byte
// order mark, and for a top-level string holding a byte that is not UTF-8.
TEST(ClientReportTest, JsonThatIsNotAnObjectRaises) {
    // clang-format off
    ExpectOutcomes({
        Raises("[1,2]"), Raises("[]"), Raises(" [ ] "), Raises(R"([{"guid":"x","received":["A"]}])"),
        Raises(R"("s")"), Raises(R"("")"), Raises("3"), Raises("-1.5"), Raises("18446744073709551616"),
        Raises("true"), Raises("false"), Raises("null"), Raises("\xEF\xBB\xBF[]"), Raises("\"\xFF\""),
    });
    // clang-format on
}

// In these cases, each byte of a bad UTF-8 sequence inside a string becomes U+FFFD, whose UTF-8
// form is EF BF BD. For example, the four bytes F4 90 80 80 give four replacement characters.
TEST(ClientReportTest, BytesThatAreNotUtf8AreReadAsReplacementCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"B\xFCro-PC", "B\xEF\xBF\xBDro-PC"},                                      // Latin-1
        {"\xC3", "\xEF\xBF\xBD"},                                                  // cut short
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"B\xC3\xBCro", "B\xC3\xBCro"},                                            // valid: unchanged
    };
    // Each case is placed both in guid and in received after "A", so both members must be replaced
    // the same way.
    for (const auto& [bytes, read] : cases) {
        ExpectOutcome(Read(R"({"guid":")" + bytes + R"(","received":["A",")" + bytes + R"("],"confirm":"C"})", read,
                           {"A", read}, "C"));
    }
    // clang-format off
    ExpectOutcomes({
        // A name with such a byte is another name.
        Read("{\"gu\xFFid\":\"x\",\"confirm\":\"C\"}", none, {}, "C"),
        Read("{\"other\":\"\xFF\",\"guid\":\"g\"}", "g", {}, none),
        // Outside a string such bytes are still not JSON.
        Ignored("{\xFC"), Ignored("\xFF"), Ignored("{\"guid\":\"x\"}\xFF"), Ignored("{\"guid\":\xFF}"),
        Ignored("\xEF\xBB{}"),
    });
    // clang-format on
}

// A nesting depth of 100000 changes no outcome. Deep arrays and objects inside members read like
// any other array or object value, a deep value that is not an object still raises, and unbalanced
// brackets are still ignored.
TEST(ClientReportTest, DeepNesting) {
    constexpr std::size_t kDepth = 100000;
    // Opening brackets 100000 times, then closing brackets 100000 times: one array nested 100000
    // deep, with an empty innermost array.
    const std::string deep_array = repeated("[", kDepth) + repeated("]", kDepth);
    // Objects with the single member a, nested 100000 deep around the number 1.
    const std::string deep_object = repeated(R"({"a":)", kDepth) + "1" + repeated("}", kDepth);
    ExpectOutcomes({
        Read(R"({"received":[)" + deep_array + R"(,"A",)" + deep_array + R"(],"guid":"g"})", "g", {"", "A", ""}, none),
        Read(R"({"guid":)" + deep_object + R"(,"confirm":"C","x":)" + deep_array + "}", "", {}, "C"),
        Read(R"({"x":)" + deep_array + R"(,"received":["A"]})", none, {"A"}, none),
        Raises(deep_array),
        Raises(repeated("[", kDepth) + R"({"guid":"x"})" + repeated("]", kDepth)),
        Ignored(R"({"received":[)" + repeated("[", kDepth)),
        Ignored(R"({"received":[)" + repeated("[", kDepth) + repeated("]", kDepth - 1) + "}"),
        Ignored(repeated("[", kDepth) + repeated("]", kDepth + 1)),
    });
}

// A received list of 250000 entries must come back complete and in order, each entry the decimal
// text of its position.
TEST(ClientReportTest, ManyIdentifiersInOrder) {
    constexpr std::size_t kCount = 250000;
    std::string text = R"({"received":[)";
    // The entries are "0", "1", and so on, with a comma before every entry but the first.
    for (std::size_t i = 0; i < kCount; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    text += R"(],"confirm":"7"})";
    const auto report = parse_client_report(text);
    ASSERT_TRUE(report);
    const std::vector<std::string> ids = received_texts(*report);
    // The size is checked first so the indexed loop stays in range. Inside the loop, ASSERT stops
    // at the first mismatch instead of reporting up to 250000 failures.
    ASSERT_EQ(ids.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(ids[i], std::to_string(i));
    EXPECT_EQ(report->confirm, "7");
}

}  // namespace
}  // namespace sorvane
