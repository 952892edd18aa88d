// The users table fragment: every user, names descending, with the buttons to
// set a password and to delete (never for the first administrator).
#include "webconsole/pages/page_builders.h"
#include "webconsole/pages/table_parts.h"

namespace sorvane::pages {

namespace {

// The user with this id gets an empty cell in place of the delete button, so the row still has six
// cells.
constexpr int kFirstAdministrator = 1;

// Built once on first call; the order and count of these six columns must match the cells that
// add_user_row writes.
const std::vector<TableColumn>& user_columns() {
    static const std::vector<TableColumn> columns = {
        {"td_user", "Benutzername"}, {"td_date", "erstellt"}, {"td_date", "letzter Login"},
        {"td_aktiv", "aktiv"},       {"td_button", "&nbsp;"}, {"td_button", "&nbsp;"},
    };
    return columns;
}

// A zero time prints as three dashes rather than a formatted date.
std::string last_login_text(TDateTime lastlogin) { return lastlogin == 0 ? "---" : FormatDisplay(lastlogin); }

// Only the username is HTML-escaped; the other cells hold formatted dates or fixed text. Both
// buttons use the user id as their element id, which the page script reads to fill the hidden id
// field.
void add_user_row(std::vector<std::string>& lines, const TServerUserClass& user) {
    const std::string id = std::to_string(user.id);
    const std::string aktiv_class = user.aktiv ? "td_aktiv bg_green" : "td_aktiv bg_red";
    // clang-format off
    lines.insert(lines.end(), {
        "<tr>",
        " <td class=\"td_user\" id=\"title_" + id + "\">" + html_escape(user.username) + "</td>",
        " <td class=\"td_date\" id=\"date_" + id + "\">" + FormatDisplay(user.createdate) + "</td>",
        " <td class=\"td_date\" id=\"date_" + id + "\">" + last_login_text(user.lastlogin) + "</td>",
        " <td class=\"" + aktiv_class + "\" id=\"date_" + id + "\">" + (user.aktiv ? "JA" : "NEIN") +
            "</td>",
        " <td class=\"td_button\"><button type=\"button\" id=\"" + id +
            "\" class=\"user_reset\">Passwort reset</button></td>",
    });
    // clang-format on
    if (user.id == kFirstAdministrator) {
        lines.push_back(" <td class=\"td_button\">&nbsp;</td>");
    } else {
        lines.push_back(" <td class=\"td_button\"><button type=\"button\" id=\"" + id +
                        "\" class=\"user_remove\">Löschen</button></td>");
    }
    lines.push_back("</tr>");
}

}  // namespace

// Rows come last list item first, read under the list's lock. An empty list gives one row with the
// empty text, and a null list gives only the head. The new-user button has id 0.
std::string create_html_users_table(TUserList* users) {
    std::vector<std::string> lines = {
        "<div id=\"div_users\">",
        "<button type=\"button\" id=\"0\" class=\"user_new\">Neu Anlegen</button>",
    };
    const auto start = table_start_lines(user_columns());
    lines.insert(lines.end(), start.begin(), start.end());
    add_body_rows(lines, users, "Aktuell keine Benutzer", add_user_row);
    lines.insert(lines.end(), table_end_lines().begin(), table_end_lines().end());
    lines.push_back("</div>");
    return join_lines(lines);
}

}  // namespace sorvane::pages
