/*
 * Checks the HTML alarm table against exact expected text. The `message` helper builds a message
 * with a fixed start time and fills its six delivery lists to the counts given. The output is
 * split at CR LF and compared line by line against the shared header and footer plus the expected
 * rows. The cases cover a null list, an empty list, row order, counter cells, the type cell and
 * buttons for each type, escaping of operator text, and how the home page embeds the table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/pages/page_text_helpers.h"
#include "webconsole/pages/page_builders.h"

namespace sorvane::pages {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace sorvane::pages::testing;

// Counts for one phase of a message. The first `Delivery` argument of `message` fills the active
// lists (ms, mr, mc) and the second fills the clearing lists (cs, cr, cc); the default `{}` leaves
// the clearing lists empty.
struct Delivery {
    int sent, received, confirmed;
};

// Adds slots 0 to count-1, so a count of zero or less adds nothing; the tests depend only on how
// many entries were added.
void fill(TDeliveryList& list, int count) {
    for (int i = 0; i < count; ++i) list.Add(static_cast<TDeliveryList::Slot>(i));
}

// Every message gets the same start time, so any difference in row order comes from the list and
// not from the date.
std::unique_ptr<TServerMessageClass> message(const std::string& id, TMessageType type, const std::string& title,
                                             const std::string& text, Delivery active, Delivery clearing = {}) {
    auto m = std::make_unique<TServerMessageClass>();
    m->ID = id;
    m->MessageType = type;
    m->TitleText = title;
    m->MessageText = text;
    // In the expected rows this renders as day.month.year, then two spaces, then
    // hours:minutes:seconds.
    m->StartDate = EncodeDateTime({2026, 3, 4, 5, 6, 7, 0});
    fill(m->ms_list, active.sent);
    fill(m->mr_list, active.received);
    fill(m->mc_list, active.confirmed);
    fill(m->cs_list, clearing.sent);
    fill(m->cr_list, clearing.received);
    fill(m->cc_list, clearing.confirmed);
    return m;
}

// The header has nine columns, two of them unlabelled button columns; the empty-list row uses
// colspan 9 to match.
const std::vector<std::string> kHeader = {
    "<table border=\"0\" class=\"hover_tr\" style=\"width:100%\">",
    "<thead>",
    "<tr>",
    "<th scope=\"col\" class=\"element td_date\">Zeitpunkt</th>",
    "<th scope=\"col\" class=\"element td_type\">Typ</th>",
    "<th scope=\"col\" class=\"element td_title\">Titel</th>",
    "<th scope=\"col\" class=\"element td_message\">Nachricht</th>",
    "<th scope=\"col\" class=\"element td_count\">gesendet</th>",
    "<th scope=\"col\" class=\"element td_count\">empfangen</th>",
    "<th scope=\"col\" class=\"element td_count\">bestätigt</th>",
    "<th scope=\"col\" class=\"element td_button\">&nbsp;</th>",
    "<th scope=\"col\" class=\"element td_button\">&nbsp;</th>",
    "</tr>",
    "</thead>",
    "<tbody>",
};

// Wraps the expected rows between the header lines and the closing tbody and table lines. This
// mirrors `split_crlf` output for a text that ends with CR LF, which gives no empty trailing line.
std::vector<std::string> with_header(std::vector<std::string> body) {
    std::vector<std::string> lines = kHeader;
    lines.insert(lines.end(), body.begin(), body.end());
    lines.insert(lines.end(), {"</tbody>", "</table>"});
    return lines;
}

// A null list still produces the full table frame, just with no rows.
TEST(AlarmTable, WithoutAListTheBodyIsEmpty) {
    EXPECT_EQ(split_crlf(create_html_alarm_table(nullptr)), with_header({}));
}

TEST(AlarmTable, AnEmptyListShowsOneRowSpanningNineColumns) {
    TMessageList messages;
    EXPECT_EQ(split_crlf(create_html_alarm_table(&messages)),
              with_header({"<tr><td colspan=\"9\" class=\"element\">Aktuell keine aktiven Meldungen</td></tr>"}));
}

// AAAA-1 is added before BBBB-2 and both have the same start time, yet BBBB-2 is rendered first,
// so the rows come out in reverse insertion order. The cleared row shows "active / clearing"
// pairs, e.g. sent 2 / 2 and received 1 / 0, and leaves its first button cell empty. The active
// row shows single counts and turns the CR LF in its text into `<br>`.
TEST(AlarmTable, ActiveAndClearedRowsNewestFirstWithTheirCounters) {
    TMessageList messages;
    messages.Add(message("AAAA-1", TMessageType::mtALARM, "Feuer", "Halle 3\r\nsofort raus", {2, 1, 0}));
    messages.Add(message("BBBB-2", TMessageType::mtCLEAR_ALARM, "Wasser", "Keller", {2, 1, 0}, {2, 0, 0}));
    const std::string table = create_html_alarm_table(&messages);
    // Asserted first so that a stray bare LF or a missing final CR LF stops the test before the
    // line comparison, which would only report a confusing mismatch.
    ASSERT_TRUE(only_crlf_line_ends(table));
    EXPECT_EQ(
        split_crlf(table),
        with_header({
            "<tr>",
            "<td class=\"td_date\" id=\"date_BBBB-2\">04.03.2026  05:06:07</td>",
            "<td class=\"td_type td_type_clear\" id=\"type_BBBB-2\">ALARM Entwarnung</td>",
            "<td class=\"td_title\" id=\"title_BBBB-2\">Wasser</td>",
            "<td class=\"td_message\" id=\"message_BBBB-2\">Keller</td>",
            "<td class=\"td_count\" id=\"cs_BBBB-2\">2 / 2</td>",
            "<td class=\"td_count\" id=\"cr_BBBB-2\">1 / 0</td>",
            "<td class=\"td_count\" id=\"cc_BBBB-2\">0 / 0</td>",
            "<td class=\"td_button\"></td>",
            "<td class=\"td_button\"><button type=\"button\" id=\"BBBB-2\" class=\"remove\">Löschen</button></td>",
            "</tr>",
            "<tr>",
            "<td class=\"td_date\" id=\"date_AAAA-1\">04.03.2026  05:06:07</td>",
            "<td class=\"td_type td_type_alarm\" id=\"type_AAAA-1\">ALARM</td>",
            "<td class=\"td_title\" id=\"title_AAAA-1\">Feuer</td>",
            "<td class=\"td_message\" id=\"message_AAAA-1\">Halle 3<br>sofort raus</td>",
            "<td class=\"td_count\" id=\"cs_AAAA-1\">2</td>",
            "<td class=\"td_count\" id=\"cr_AAAA-1\">1</td>",
            "<td class=\"td_count\" id=\"cc_AAAA-1\">0</td>",
            "<td class=\"td_button\"><button type=\"button\" id=\"AAAA-1\" class=\"clear\">Entwarnung</button></td>",
            "<td class=\"td_button\"><button type=\"button\" id=\"AAAA-1\" class=\"remove\">Löschen</button></td>",
            "</tr>",
        }));
}

// One message per type. Alarm and info each have their own type class, while both clearing types
// share `td_type_clear` and add "Entwarnung".
TEST(AlarmTable, TypeCellsOfAllFourTypes) {
    struct Case {
        TMessageType type;
        const char* cell;
    };
    const Case cases[] = {
        {TMessageType::mtALARM, "<td class=\"td_type td_type_alarm\" id=\"type_X\">ALARM</td>"},
        {TMessageType::mtINFO, "<td class=\"td_type td_type_info\" id=\"type_X\">INFO</td>"},
        {TMessageType::mtCLEAR_ALARM, "<td class=\"td_type td_type_clear\" id=\"type_X\">ALARM Entwarnung</td>"},
        {TMessageType::mtCLEAR_INFO, "<td class=\"td_type td_type_clear\" id=\"type_X\">INFO Entwarnung</td>"},
    };
    for (const auto& c : cases) {
        TMessageList messages;
        messages.Add(message("X", c.type, "t", "m", {0, 0, 0}));
        const std::string table = create_html_alarm_table(&messages);
        EXPECT_THAT(table, HasSubstr(c.cell));
        // The clear button appears only when `is_active` holds for the type; the remove button
        // appears exactly once for every type.
        EXPECT_EQ(count_of(table, "class=\"clear\""), is_active(c.type) ? 1 : 0);
        EXPECT_EQ(count_of(table, "class=\"remove\""), 1);
    }
}

// The counter texts must match the table cells. An active message ignores its clearing lists, so
// `{9, 9, 9}` never appears. A cleared one joins each pair as "active / clearing", e.g. 2 received
// and 0 clearing received gives "2 / 0".
TEST(AlarmTable, CounterTextsMatchTheLiveUpdateForm) {
    auto active = message("A", TMessageType::mtINFO, "", "", {3, 2, 1}, {9, 9, 9});
    auto cleared = message("C", TMessageType::mtCLEAR_INFO, "", "", {3, 2, 1}, {1, 0, 0});
    EXPECT_THAT(alarm_counter_texts(*active), ElementsAre("3", "2", "1"));
    EXPECT_THAT(alarm_counter_texts(*cleared), ElementsAre("3 / 1", "2 / 0", "1 / 0"));
}

// Angle brackets, ampersand and both quote kinds must come out as entities in the title, the
// message and id attributes. The CR LF in the message must still become a real `<br>` after
// escaping.
TEST(AlarmTable, OperatorTextsAndIdentifiersAreShownLiterally) {
    TMessageList messages;
    messages.Add(message("\"><script>x()</script>", TMessageType::mtALARM, "<b>x</b>",
                         "<img src=x onerror=alert(1)>\r\nzweite 'Zeile' & \"mehr\"", {0, 0, 0}));
    const std::string table = create_html_alarm_table(&messages);
    EXPECT_THAT(table, HasSubstr(">&lt;b&gt;x&lt;/b&gt;</td>"));
    EXPECT_THAT(table, HasSubstr(">&lt;img src=x onerror=alert(1)&gt;<br>zweite &#39;Zeile&#39; &amp; "
                                 "&quot;mehr&quot;</td>"));
    EXPECT_THAT(table, HasSubstr("id=\"&quot;&gt;&lt;script&gt;x()&lt;/script&gt;\" class=\"remove\""));
    EXPECT_THAT(table, HasSubstr("id=\"cs_&quot;&gt;&lt;script&gt;"));
    EXPECT_THAT(table, Not(HasSubstr("<b>")));
    EXPECT_THAT(table, Not(HasSubstr("<script")));
    EXPECT_THAT(table, Not(HasSubstr("<img")));
}

// The home page must contain the table unchanged, with one CR LF on each side inside `div_table`.
TEST(AlarmTable, HomePageEmbedsTheSameTable) {
    TMessageList messages;
    messages.Add(message("ID1", TMessageType::mtALARM, "T", "M", {1, 1, 1}));
    const std::string table = create_html_alarm_table(&messages);
    EXPECT_THAT(create_html_home("1", "", 0, &messages),
                HasSubstr("<div id=\"div_table\">\r\n" + table + "\r\n</div>"));
}

}  // namespace
}  // namespace sorvane::pages
