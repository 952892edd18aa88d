// The alarm table: one row per current message, newest first.
#include "webconsole/pages/page_builders.h"
#include "webconsole/pages/table_parts.h"

namespace sorvane::pages {

namespace {

// The style class and label of a message type's cell; both point to string literals, so returning
// one by value copies only two pointers.
struct TypeCell {
    const char* css_class;
    const char* text;
};

TypeCell type_cell(TMessageType type) {
    switch (type) {
        case TMessageType::mtALARM: return {"td_type_alarm", "ALARM"};
        case TMessageType::mtINFO: return {"td_type_info", "INFO"};
        case TMessageType::mtCLEAR_ALARM: return {"td_type_clear", "ALARM Entwarnung"};
        case TMessageType::mtCLEAR_INFO: return {"td_type_clear", "INFO Entwarnung"};
    }
    // Reached only for a type value outside the four cases above; it gives the clear style with an
    // empty label.
    return {"td_type_clear", ""};
}

// An active message shows only its active-phase count; a cleared one shows both, so 5 and 2 give
// "5 / 2".
std::string counter_text(std::size_t active_phase, std::size_t clearing, bool active) {
    if (active) return std::to_string(active_phase);
    return std::to_string(active_phase) + " / " + std::to_string(clearing);
}

// Nothing is escaped here; add_message_row escapes the message ID and texts before they reach the
// cell.
std::string cell(const std::string& css_class, const std::string& id, const std::string& content) {
    return "<td class=\"" + css_class + "\" id=\"" + id + "\">" + content + "</td>";
}

void add_message_row(std::vector<std::string>& lines, const TServerMessageClass& message) {
    // The escaped ID forms every cell id and both button ids; the page script posts a button's id
    // as the message to clear or remove.
    const std::string id = html_escape(message.ID);
    const TypeCell type = type_cell(message.MessageType);
    const auto counters = alarm_counter_texts(message);
    // clang-format off
    lines.insert(lines.end(), {
        "<tr>",
        cell("td_date", "date_" + id, FormatDisplay(message.StartDate)),
        cell(std::string("td_type ") + type.css_class, "type_" + id, type.text),
        cell("td_title", "title_" + id, html_escape(message.TitleText)),
        cell("td_message", "message_" + id, html_escape_message(message.MessageText)),
        cell("td_count", "cs_" + id, counters[0]),
        cell("td_count", "cr_" + id, counters[1]),
        cell("td_count", "cc_" + id, counters[2]),
    });
    // clang-format on
    if (is_active(message.MessageType)) {
        // Only active messages get the clear button; the others keep an empty cell so every row
        // has the nine cells the header has.
        lines.push_back("<td class=\"td_button\"><button type=\"button\" id=\"" + id +
                        "\" class=\"clear\">Entwarnung</button></td>");
    } else {
        lines.push_back("<td class=\"td_button\"></td>");
    }
    lines.push_back("<td class=\"td_button\"><button type=\"button\" id=\"" + id +
                    "\" class=\"remove\">Löschen</button></td>");
    lines.push_back("</tr>");
}

// Nine columns, one for each cell add_message_row writes, in the same order as the row's cells.
const std::vector<TableColumn>& alarm_columns() {
    static const std::vector<TableColumn> columns = {
        {"td_date", "Zeitpunkt"},    {"td_type", "Typ"},       {"td_title", "Titel"},
        {"td_message", "Nachricht"}, {"td_count", "gesendet"}, {"td_count", "empfangen"},
        {"td_count", "bestätigt"},   {"td_button", "&nbsp;"},  {"td_button", "&nbsp;"},
    };
    return columns;
}

}  // namespace

// Element order is sent, received, confirmed, matching the cs_, cr_ and cc_ cells and their live
// updates.
std::array<std::string, 3> alarm_counter_texts(const TServerMessageClass& message) {
    const bool active = is_active(message.MessageType);
    return {
        counter_text(message.ms_list.Count(), message.cs_list.Count(), active),
        counter_text(message.mr_list.Count(), message.cr_list.Count(), active),
        counter_text(message.mc_list.Count(), message.cc_list.Count(), active),
    };
}

std::string create_html_alarm_table(TMessageList* messages) {
    std::vector<std::string> lines = table_start_lines(alarm_columns());
    // add_body_rows gets the row writer and the text to show when there are no messages.
    add_body_rows(lines, messages, "Aktuell keine aktiven Meldungen", add_message_row);
    // Both calls return the same static vector, so the begin and end iterators belong to one
    // range.
    lines.insert(lines.end(), table_end_lines().begin(), table_end_lines().end());
    return join_lines(lines);
}

}  // namespace sorvane::pages
