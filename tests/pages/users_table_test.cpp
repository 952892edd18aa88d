/*
 * Checks the HTML of the user administration page: the users table, the three dialogs and the page
 * that joins them. A helper builds TServerUserClass records and fills a TUserList in the order the
 * store delivers them. The tests then split or search the produced text with the helpers from
 * page_text_helpers. They pin down that rows come out in the reverse of the store order, that the
 * record with id 1 has no delete button, and that user names are HTML-escaped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/pages/page_text_helpers.h"
#include "webconsole/pages/page_builders.h"

namespace sorvane::pages {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace sorvane::pages::testing;

std::unique_ptr<TServerUserClass> user(int id, const std::string& name, bool aktiv, TDateTime lastlogin) {
    auto u = std::make_unique<TServerUserClass>();
    u->id = id;
    u->username = name;
    u->aktiv = aktiv;
    u->createdate = EncodeDateTime({2026, 1, 2, 3, 4, 5, 0});
    u->lastlogin = lastlogin;
    return u;
}

// The store delivers names ascending by character codes: "Bob" < "admin" < "carl".
void fill_store_order(TUserList& users) {
    users.Add(user(7, "Bob", false, 0));
    users.Add(user(1, "admin", true, EncodeDateTime({2026, 12, 11, 23, 59, 58, 0})));
    users.Add(user(8, "carl", true, 0));
}

// The whole table uses CR LF line ends. The first three lines are the wrapper div, the new-user
// button with id 0 and the table tag. The rows follow the six header cells in the order carl,
// admin, Bob, which is the reverse of how fill_store_order added them.
TEST(UsersTable, HeaderNewButtonAndRowsDescending) {
    TUserList users;
    fill_store_order(users);
    const std::string table = create_html_users_table(&users);
    ASSERT_TRUE(only_crlf_line_ends(table));
    const auto lines = split_crlf(table);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "<div id=\"div_users\">");
    EXPECT_EQ(lines[1], "<button type=\"button\" id=\"0\" class=\"user_new\">Neu Anlegen</button>");
    EXPECT_EQ(lines[2], "<table border=\"0\" class=\"hover_tr\" style=\"width:100%\">");
    EXPECT_EQ(lines.back(), "</div>");
    EXPECT_TRUE(appear_in_order(table, {"<th scope=\"col\" class=\"element td_user\">Benutzername</th>",
                                        "<th scope=\"col\" class=\"element td_date\">erstellt</th>",
                                        "<th scope=\"col\" class=\"element td_date\">letzter Login</th>",
                                        "<th scope=\"col\" class=\"element td_aktiv\">aktiv</th>",
                                        "<th scope=\"col\" class=\"element td_button\">&nbsp;</th>",
                                        "<th scope=\"col\" class=\"element td_button\">&nbsp;</th>", "<tbody>",
                                        ">carl</td>", ">admin</td>", ">Bob</td>", "</tbody>\r\n</table>\r\n</div>"}));
}

// Dates have two blanks between date and time, and aktiv picks bg_green with JA or bg_red with
// NEIN. The last-login and aktiv cells carry the same id date_<id> as the creation cell. Id 1 gets
// a reset button but a blank cell in place of the delete button.
TEST(UsersTable, RowsOfTheFirstAdministratorAndOfAnotherUser) {
    TUserList users;
    fill_store_order(users);
    const std::string table = create_html_users_table(&users);
    EXPECT_THAT(table, HasSubstr("<tr>\r\n"
                                 " <td class=\"td_user\" id=\"title_1\">admin</td>\r\n"
                                 " <td class=\"td_date\" id=\"date_1\">02.01.2026  03:04:05</td>\r\n"
                                 " <td class=\"td_date\" id=\"date_1\">11.12.2026  23:59:58</td>\r\n"
                                 " <td class=\"td_aktiv bg_green\" id=\"date_1\">JA</td>\r\n"
                                 " <td class=\"td_button\"><button type=\"button\" id=\"1\" class=\"user_reset\">"
                                 "Passwort reset</button></td>\r\n"
                                 " <td class=\"td_button\">&nbsp;</td>\r\n"
                                 "</tr>\r\n"));
    EXPECT_THAT(table, HasSubstr("<tr>\r\n"
                                 " <td class=\"td_user\" id=\"title_7\">Bob</td>\r\n"
                                 " <td class=\"td_date\" id=\"date_7\">02.01.2026  03:04:05</td>\r\n"
                                 " <td class=\"td_date\" id=\"date_7\">---</td>\r\n"
                                 " <td class=\"td_aktiv bg_red\" id=\"date_7\">NEIN</td>\r\n"
                                 " <td class=\"td_button\"><button type=\"button\" id=\"7\" class=\"user_reset\">"
                                 "Passwort reset</button></td>\r\n"
                                 " <td class=\"td_button\"><button type=\"button\" id=\"7\" class=\"user_remove\">"
                                 "Löschen</button></td>\r\n"
                                 "</tr>\r\n"));
    // Three users give three reset buttons but only two delete buttons, because the row of id 1
    // has none.
    EXPECT_EQ(count_of(table, "class=\"user_reset\""), 3);
    EXPECT_EQ(count_of(table, "class=\"user_remove\""), 2);
    EXPECT_THAT(table, Not(HasSubstr("id=\"1\" class=\"user_remove\"")));
}

// An empty list gives one row spanning nine columns with the notice. A null list gives a tbody
// with no rows at all.
TEST(UsersTable, EmptyListAndNoList) {
    TUserList users;
    EXPECT_THAT(create_html_users_table(&users),
                HasSubstr("<tbody>\r\n<tr><td colspan=\"9\" class=\"element\">Aktuell keine Benutzer</td></tr>\r\n"
                          "</tbody>"));
    EXPECT_THAT(create_html_users_table(nullptr), HasSubstr("<tbody>\r\n</tbody>"));
}

// The name holds every character html_escape changes. After escaping, no "<script" substring
// remains anywhere in the table.
TEST(UsersTable, UserNamesAreShownLiterally) {
    TUserList users;
    users.Add(user(5, "<script>alert(\"x\")</script> & O'Neil", true, 0));
    const std::string table = create_html_users_table(&users);
    EXPECT_THAT(table, HasSubstr(">&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; O&#39;Neil</td>"));
    EXPECT_THAT(table, Not(HasSubstr("<script")));
}

// The page wraps exactly the dialogs and the same table text inside div_table, joined by CR LF. So
// two builds from the same list must give identical table text.
TEST(UsersPage, EmbedsDialogsThenTheSameTable) {
    TUserList users;
    fill_store_order(users);
    const std::string page = create_html_users("1", &users);
    EXPECT_THAT(page, HasSubstr("<div id=\"div_table\">\r\n" + create_html_user_dialogs() + "\r\n" +
                                create_html_users_table(&users) + "\r\n</div>"));
}

// Three dialogs (new, remove, reset) must appear in order with their forms, hidden id fields and
// password inputs limited to 5 to 50 characters. These are followed by the script that names
// /users/new, /users/remove and /users/reset.
TEST(UsersPage, DialogsFormsAndScript) {
    const std::string dialogs = create_html_user_dialogs();
    EXPECT_TRUE(appear_in_order(dialogs, {"<div id=\"dialog-form-user-new\" style=\"background-color:yellow\">",
                                          "<form id=\"form_user_new\">",
                                          "<label for=\"username\">Benutzername:</label>",
                                          "name=\"username\" id=\"username\"",
                                          "<div id=\"dialog-form-user-remove\">",
                                          "<form id=\"form_user_remove\">",
                                          "<input type=\"hidden\" name=\"userid_remove\" id=\"userid_remove\" />",
                                          "<div id=\"dialog-form-user-reset\">",
                                          "<form id=\"form_user_reset\">",
                                          "<input type=\"hidden\" name=\"userid_reset\" id=\"userid_reset\" />",
                                          "<label for=\"password\">Passwort:</label>",
                                          "name=\"password\" id=\"password\" title=\"Passwort\" pattern=\".{5,50}\"",
                                          "<label for=\"password_confirm\">Passwort (Wdh.):</label>",
                                          "title=\"Passwort Wiederholung\" pattern=\".{5,50}\"",
                                          "<script",
                                          "title: \"Benutzer neu anlegen\"",
                                          "\"/users/new\"",
                                          "title: \"Benutzer löschen\"",
                                          "{text: \"Löschen\"",
                                          "\"/users/remove\"",
                                          "title: \"Benutzer Passwort setzen\"",
                                          "\"/users/reset\"",
                                          "</script>"}));
    // All three dialogs share the same settings: not opened at start, 240 by 600, modal.
    EXPECT_EQ(count_of(dialogs, "autoOpen: false, height: 240, width: 600, modal: true,"), 3);
    // The forms carry neither action nor method attributes, so the only request paths in the
    // dialogs are those in the script.
    EXPECT_THAT(dialogs, Not(HasSubstr("action=")));
    EXPECT_THAT(dialogs, Not(HasSubstr("method=")));
}

}  // namespace
}  // namespace sorvane::pages
