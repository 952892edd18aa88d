/*
 * Checks the three text encoders of the page builders and the CR LF line joiner against tables of
 * input and expected output. Each row is one EXPECT, with the input as the failure message.
 */
#include <gtest/gtest.h>

#include "webconsole/pages/page_builders.h"

namespace sorvane::pages {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

// Exactly five characters change: less-than, greater-than, ampersand, double quote and single
// quote. An existing entity such as &amp; is escaped again, while non-ASCII text and CR LF pass
// through unchanged.
TEST(HtmlEscape, EscapesTheFiveSpecialCharactersAndNothingElse) {
    const Case cases[] = {
        {"", ""},
        {"plain text 123", "plain text 123"},
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
        {"a & b", "a &amp; b"},
        {"&amp;", "&amp;amp;"},
        {"\"quoted\"", "&quot;quoted&quot;"},
        {"it's", "it&#39;s"},
        {"<img src=x onerror='alert(1)'>", "&lt;img src=x onerror=&#39;alert(1)&#39;&gt;"},
        {"Grüße – bestätigt", "Grüße – bestätigt"},
        {"line1\r\nline2", "line1\r\nline2"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.input), c.expected) << c.input;
}

// Escaping runs first, so a literal <br> in the input stays text. Only the pair CR LF becomes
// <br>; a lone LF, a lone CR or LF CR stay as they are.
TEST(HtmlEscapeMessage, EscapesThenTurnsOnlyCrLfPairsIntoBreaks) {
    const Case cases[] = {
        {"one line", "one line"},         {"first\r\nsecond", "first<br>second"},
        {"a\r\n\r\nb", "a<br><br>b"},     {"lone\nfeed", "lone\nfeed"},
        {"lone\rreturn", "lone\rreturn"}, {"\n\r", "\n\r"},
        {"trailing\r\n", "trailing<br>"}, {"<b>x</b>\r\n<i>y</i>", "&lt;b&gt;x&lt;/b&gt;<br>&lt;i&gt;y&lt;/i&gt;"},
        {"<br>", "&lt;br&gt;"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape_message(c.input), c.expected) << c.input;
}

TEST(JsStringLiteral, CannotEndTheStringOrTheScriptElement) {
    const Case cases[] = {
        {"ws://127.0.0.1:8001", "\"ws://127.0.0.1:8001\""},
        {"ws://[::1]:8001", "\"ws://[::1]:8001\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"a'b", "\"a\\u0027b\""},
        {"</script><script>alert(1)</script>",
         "\"\\u003C/script\\u003E\\u003Cscript\\u003Ealert(1)\\u003C/script\\u003E\""},
        {"x&y", "\"x\\u0026y\""},
        {"cr\rlf\ntab\t", "\"cr\\u000Dlf\\u000Atab\\u0009\""},
        {"sep\xE2\x80\xA8par\xE2\x80\xA9", "\"sep\\u2028par\\u2029\""},
        {"Höst", "\"Höst\""},
        {"\xE2\x80", "\"\xE2\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.input), c.expected) << c.input;
}

TEST(JoinLines, EveryLineTheLastTooEndsWithCrLf) {
    EXPECT_EQ(join_lines({}), "");
    // One empty line still gets its CR LF, unlike the empty list.
    EXPECT_EQ(join_lines({""}), "\r\n");
    EXPECT_EQ(join_lines({"a", "b"}), "a\r\nb\r\n");
    // A part that ends with CR LF is followed by an empty line in its page.
    EXPECT_EQ(join_lines({"x", join_lines({"p1", "p2"}), "y"}), "x\r\np1\r\np2\r\n\r\ny\r\n");
}

}  // namespace
}  // namespace sorvane::pages
