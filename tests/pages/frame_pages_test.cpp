/*
 * Checks the page frames the console serves: navigation list and its CSS, the login page, the home
 * and users pages, the services box, the new-alarm dialog, escaping of the version text and UTF-8
 * output. Whole pages are built through `home_page` and `users_page`, which pass empty lists. The
 * checks use the shared text helpers to confirm CR LF line ends, exact leading or trailing lines,
 * and the order of fragments across a page. The doctype, html and charset constants are shared
 * between the login, home and users checks.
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

// Exact head lines that each full page must carry; the login check compares them as its first
// lines and the charset line is counted per page.
const char* const kDoctype =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">";
const char* const kHtmlOpen = "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\">";
const char* const kCharset = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />";

std::string home_page(const std::string& version = "1.0.2.11", const std::string& script = "<script>WS</script>\r\n",
                      int clients = 0) {
    TMessageList messages;
    return create_html_home(version, script, clients, &messages);
}

std::string users_page(const std::string& version = "1.0.2.11") {
    TUserList users;
    return create_html_users(version, &users);
}

// The version line carries an inline top padding that sets it apart from the three links.
TEST(Navigation, ThreeLinksInOrderAndTheVersionLine) {
    EXPECT_THAT(split_crlf(create_html_navigation("1.2.3.4")),
                ElementsAre("<div id=\"navigation\">", "<ul id=\"ul_links\">", "<li><a href=\"/\">Home</a></li>",
                            "<li><a href=\"/users\">Benutzer</a></li>", "<li><a href=\"/logout\">Abmelden</a></li>",
                            "<li style=\"padding-top: 20px;\">Version: 1.2.3.4</li>", "</ul>", "</div>"));
}

// The first and last lines must be the style tags; the size check makes sure `front` and `back`
// are distinct lines around at least one rule.
TEST(NavigationStyle, OneStyleBlockWithItsRules) {
    const auto lines = split_crlf(create_css_navigation());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "<style type=\"text/css\">");
    EXPECT_EQ(lines.back(), "</style>");
    EXPECT_THAT(create_css_navigation(),
                HasSubstr("#navigation {display: table-cell; background-color: #F2F2F2; vertical-align: top; "
                          "width: 200px; min-height: 100%;}"));
    EXPECT_THAT(create_css_navigation(), HasSubstr("a:link, a:visited {text-decoration: none; color: #000000;}"));
}

// The first five and last nine lines are compared exactly. The page must contain no script and no
// navigation, because it is shown before login.
TEST(LoginPage, FrameFormAndVersion) {
    const std::string page = create_html_login("9.8.7.6");
    ASSERT_TRUE(only_crlf_line_ends(page));
    const auto lines = split_crlf(page);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 5),
                ElementsAre(kDoctype, kHtmlOpen, "<head>", kCharset, "<title>Sorvane Login</title>"));
    EXPECT_THAT(std::vector<std::string>(lines.end() - 9, lines.end()),
                ElementsAre("<body>", "<form method=\"POST\">",
                            "<div class=\"form-field\"><input type=\"text\" placeholder=\"Benutzername\" "
                            "name=\"user\" autofocus=\"autofocus\" required=\"required\" /></div>",
                            "<div class=\"form-field\"><input type=\"password\" placeholder=\"Passwort\" "
                            "name=\"pass\" required=\"required\" /></div>",
                            "<div class=\"form-field\"><button class=\"btn\" type=\"submit\">Log in</button></div>",
                            "<div class=\"version\">Version: 9.8.7.6</div>", "</form>", "</body>", "</html>"));
    EXPECT_THAT(page, Not(HasSubstr("<script")));
    EXPECT_THAT(page, Not(HasSubstr("navigation")));
}

TEST(ConsolePages, HeadAndBodyInOrderWithPartsFollowedByAnEmptyLine) {
    const std::string home = home_page("1.0.2.11", "<script>WS</script>\r\n");
    ASSERT_TRUE(only_crlf_line_ends(home));
    // `rfind` with position 0 can only match at the start, so a result of 0 means the page begins
    // with exactly this head. The result also shows that the script argument is inserted as given,
    // followed by an empty line.
    EXPECT_EQ(home.rfind(std::string(kDoctype) + "\r\n" + kHtmlOpen + "\r\n<head>\r\n" + kCharset +
                             "\r\n<title>Sorvane</title>\r\n<link rel=\"stylesheet\" href=\"/jquery-ui.css\" />\r\n"
                             "<script type=\"text/javascript\" src=\"/jquery.js\"></script>\r\n"
                             "<script type=\"text/javascript\" src=\"/jquery-ui.js\"></script>\r\n"
                             "<script>WS</script>\r\n\r\n<style type=\"text/css\">\r\n",
                         0),
              0u);
    // The two style blocks, the navigation, the services box, the dialog and the table must come
    // in this order, and each part must be followed by an empty line.
    EXPECT_TRUE(
        appear_in_order(home, {"</style>\r\n\r\n<style type=\"text/css\">", ".td_type_alarm",
                               "</style>\r\n\r\n</head>\r\n<body>\r\n<div id=\"content\">\r\n"
                               "<div id=\"navigation\">",
                               "</div>\r\n\r\n<div id=\"main\">\r\n<div id=\"services\" class=\"data_block\">",
                               "<div id=\"new_alarm\">\r\n<div id=\"dialog-form\"", "<div id=\"div_table\">\r\n<table",
                               "</table>\r\n\r\n</div>\r\n</div>\r\n</div>\r\n</body>\r\n</html>\r\n"}));
    // `"</html>\r\n"` is 9 characters long, so a difference of 9 means nothing follows the last
    // one.
    EXPECT_EQ(home.size() - home.rfind("</html>\r\n"), 9u);

    // The users page shares the frame but has no WebSocket script and no alarm-type CSS. Its
    // dialogs and a script come before `div_users`.
    const std::string users = users_page();
    ASSERT_TRUE(only_crlf_line_ends(users));
    EXPECT_THAT(users, HasSubstr("<title>Sorvane Benutzer</title>"));
    EXPECT_THAT(users, Not(HasSubstr("WebSocket")));
    EXPECT_THAT(users, Not(HasSubstr(".td_type_alarm")));
    EXPECT_TRUE(appear_in_order(users, {"<style type=\"text/css\">", "<style type=\"text/css\">", ".bg_green",
                                        ".user_new {margin-top: 10px; margin-bottom: 10px;}", "<div id=\"main\">",
                                        "<div id=\"div_table\">", "<div id=\"dialog-form-user-new\"",
                                        "<div id=\"dialog-form-user-remove\">", "<div id=\"dialog-form-user-reset\">",
                                        "<script", "</script>", "<div id=\"div_users\">"}));
}

// `count_of` of exactly 1 proves that each page embeds the navigation once and unchanged.
TEST(ConsolePages, NavigationIsTheSameOnHomeAndUsersPages) {
    const std::string navigation = create_html_navigation("1.0.2.11");
    EXPECT_EQ(count_of(home_page(), navigation), 1);
    EXPECT_EQ(count_of(users_page(), navigation), 1);
}

// A single space separates the label from the count; with 17 clients the home page must show
// "aktive Clients: 17".
TEST(HomePage, ServicesBoxShowsTheClientCountAfterOneBlank) {
    EXPECT_EQ(create_html_services(0),
              "<div id=\"current_clients\">aktive Clients: 0</div>\r\n"
              "<button type=\"button\" id=\"btn_new\">Meldung erzeugen</button>\r\n");
    EXPECT_THAT(home_page("1", "", 17), HasSubstr(">aktive Clients: 17</div>"));
}

// The dialog's form fields, then an empty line, then the script that posts the form to `/new` and
// sends clear and remove actions with the button id. No field may carry a preset value.
TEST(HomePage, DialogFormFieldsAndScriptAfterAnEmptyLine) {
    const std::string dialog = create_html_new_alarm_dialog();
    EXPECT_TRUE(appear_in_order(
        dialog, {"<div id=\"dialog-form\" style=\"background-color:yellow\">", "<form id=\"form2\">",
                 "<table border=\"0\">", "<label for=\"type\">Typ:</label>", "name=\"type\" id=\"type\"",
                 "<option id=\"alarm\" selected=\"selected\">Alarm</option>", "<option id=\"info\">Info</option>",
                 "<label for=\"title\">Titel:</label>", "name=\"title\"", "<label for=\"message\">Nachricht:</label>",
                 "rows=\"10\"", "</form>\r\n</div>\r\n\r\n<script", "title: \"Auslösung\"",
                 "$.post(\"/new\", $(\"#form2\").serialize());", "$(document).on(\"click\", \".clear\"",
                 "{action: \"clear\", id: this.id}", "$(document).on(\"click\", \".remove\"",
                 "{action: \"remove\", id: this.id}", "</script>\r\n"}));
    EXPECT_THAT(dialog, Not(HasSubstr("value=")));
}

// Text typed into a page or sent by a browser must never become markup.
TEST(Injection, VersionIsEscapedInNavigationAndLoginPage) {
    const std::string evil = "<script>alert('v')</script>";
    const std::string escaped = "&lt;script&gt;alert(&#39;v&#39;)&lt;/script&gt;";
    // Each of the three pages must show the version with every markup character escaped and must
    // never contain the raw text.
    for (const std::string& page : {create_html_login(evil), home_page(evil), users_page(evil)}) {
        EXPECT_THAT(page, HasSubstr("Version: " + escaped));
        EXPECT_THAT(page, Not(HasSubstr(evil)));
    }
}

// Each page declares UTF-8 exactly once.
TEST(Utf8, PagesDeclareUtf8AndCarryTheUmlautsAsUtf8Bytes) {
    for (const std::string& page : {create_html_login("1"), home_page(), users_page()}) {
        EXPECT_EQ(count_of(page, kCharset), 1);
    }
    // The labels are checked as raw byte escapes, so the match compares the bytes the page
    // produces and does not depend on how this file's literal text is encoded.
    EXPECT_THAT(home_page(), HasSubstr("Ausl\xC3\xB6sung"));
    EXPECT_THAT(home_page(), HasSubstr("best\xC3\xA4tigt"));
    EXPECT_THAT(users_page(), HasSubstr("Benutzer l\xC3\xB6schen"));
}

}  // namespace
}  // namespace sorvane::pages
