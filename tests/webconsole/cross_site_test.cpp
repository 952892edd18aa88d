// Requests that a browser marks as started by another site, against the real
// service behind the console: they change nothing, while scripts and the
// console's own pages keep working.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/webconsole/logged_in_console_fixture.h"
#include "userstore/class_TSQLiteThread.h"
#include "webconsole/class_THTTPServer.h"

namespace sorvane {
namespace {

using testing::HttpRequest;

// The exact body that an accepted /new returns; the second test compares against it, so a refused
// or failed creation shows up there as a mismatch.
const std::string kDefaultBody = "<HTML><BODY><B>200 OK</B></BODY></HTML>";

// Where a request says it came from, as a browser (or no browser) sends it.
struct Marker {
    // Printed in the failure messages and the scoped trace, so a failing assertion names the
    // marker that caused it.
    const char* name;
    std::string origin;          // empty: no Origin header
    std::string sec_fetch_site;  // empty: no Sec-Fetch-Site header
    std::string host;            // empty: the test client's own Host
};

// Adds to the logged-in fixture a request helper that carries admin's session and a marker, and a
// user lookup that bypasses HTTP.
class CrossSite : public testing::LoggedInConsoleFixture {
protected:
    std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(web_port_); }

    // Every request carries admin's valid session cookie, so only the marker can make the console
    // refuse it. POST sends the fields as a form body and GET appends them as a query; with empty
    // fields GET asks for, say, "/users?".
    testing::HttpAnswer send(const std::string& method, const std::string& path, const std::string& fields,
                             const Marker& marker) {
        HttpRequest request;
        request.method = method;
        request.cookie = cookie_;
        request.host = marker.host;
        if (method == "POST") {
            request.target = path;
            request.body = fields;
            request.content_type = "application/x-www-form-urlencoded; charset=UTF-8";
        } else {
            request.target = path + "?" + fields;
        }
        // Headers are added only when non-empty, so the cases that mean a missing header really
        // send none.
        if (!marker.origin.empty()) request.extra_headers["Origin"] = marker.origin;
        if (!marker.sec_fetch_site.empty()) request.extra_headers["Sec-Fetch-Site"] = marker.sec_fetch_site;
        return testing::send_request(web_port_, request);
    }

    // Reads the users from the service's own store rather than over HTTP, so it sees the true
    // state even after refused requests. It returns 0 when no user has that name, which the tests
    // read as "never created" or "removed".
    int user_id(const std::string& name) {
        for (const auto& user : TServiceTestAccess::sqlite_thread(*module_)->GetUsersList()) {
            if (user->username == name) return user->id;
        }
        return 0;
    }
};

// 7 markers × 5 routes × 2 methods make 70 requests. Each must be answered 403 with a non-empty
// plain-text body, and afterwards the message, both users and admin's password must be unchanged.
TEST_F(CrossSite, EveryChangingRouteRefusesEveryMarkerAndChangesNothing) {
    // Made with the session and no marker, so the remove and update routes below have a real
    // message and user to act on.
    testing::post_form(web_port_, "/new", "type=Alarm&title=Bestand&message=m", cookie_);
    testing::post_form(web_port_, "/users/new", "username=opfer", cookie_);
    ASSERT_EQ(message_ids().size(), 1u);
    const std::string message = message_ids()[0];
    const int victim = user_id("opfer");
    // The victim must not be id 1, which the /users/reset route below targets.
    ASSERT_GE(victim, 2);

    // The first two send only Sec-Fetch-Site, the next four only Origin, and the last both. A
    // different port, or the port left out, counts as a foreign origin. The last shows that the
    // console's own Origin does not outweigh a cross-site fetch.
    const Marker markers[] = {
        {"a link on another site", "", "cross-site", ""},
        {"another port of the same site", "", "same-site", ""},
        {"a form on another site", "http://evil.example", "", ""},
        {"another port of this host", "http://127.0.0.1:" + std::to_string(web_port_ + 1), "", ""},
        {"the default port of this host", "http://127.0.0.1", "", ""},
        {"an opaque origin", "null", "", ""},
        {"an own Origin but a cross-site fetch", own_origin(), "cross-site", ""},
    };
    const struct {
        const char* path;
        std::string fields;
    } routes[] = {
        {"/new", "type=Alarm&title=Fremd&message=m"},
        {"/update", "id=" + message + "&action=remove"},
        {"/users/new", "username=mallory"},
        {"/users/reset", "userid_reset=1&password=zz&password_confirm=zz"},
        {"/users/remove", "userid_remove=" + std::to_string(victim)},
    };
    // Counts every request sent; the log must hold exactly one refusal line for each.
    int refused = 0;
    for (const auto& marker : markers) {
        for (const auto& route : routes) {
            for (const char* method : {"GET", "POST"}) {
                const auto answer = send(method, route.path, route.fields, marker);
                EXPECT_EQ(answer.status, 403) << marker.name << " " << method << " " << route.path;
                EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
                EXPECT_FALSE(answer.body.empty());
                ++refused;
            }
        }
    }
    EXPECT_EQ(message_ids(), std::vector<std::string>{message});
    EXPECT_EQ(user_id("mallory"), 0);
    EXPECT_EQ(user_id("opfer"), victim);
    // The reset to "zz" never ran: that password fails and the old one still works.
    EXPECT_TRUE(login("admin", "zz").empty());
    EXPECT_FALSE(login("admin", "admin").empty());

    // The service is stopped before its log is read, so the counts compare against a finished log.
    stop();
    const auto texts = log_texts();
    // A prefix test: rfind at position 0 matches only lines that begin with the text. The two
    // lines checked next show the format [path][Origin][Sec-Fetch-Site], with an empty bracket for
    // a missing header.
    const auto refusals = std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
        return t.rfind("HTTP: Cross-site refused:[", 0) == 0;
    });
    EXPECT_EQ(refusals, refused);
    EXPECT_TRUE(logged("HTTP: Cross-site refused:[/users/reset][][cross-site]"));
    EXPECT_TRUE(logged("HTTP: Cross-site refused:[/new][http://evil.example][]"));
    // Exact lines that only the handlers themselves write; a count of 0 shows that no refused
    // request got past the check.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "HTTP: => users_reset"), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "NewUser=mallory"), 0);
}

// The same five routes with markers that must be let through, each round creating and then
// removing what it made.
TEST_F(CrossSite, ScriptsAndTheConsolesOwnPagesStillChangeEverything) {
    const std::string port = std::to_string(web_port_);
    // The last three differ from the console's address only in letter case, or in writing out port
    // 80, and must still count as the same origin. "none" is what a browser sends for an address
    // typed by hand.
    const Marker markers[] = {
        {"a script without either header", "", "", ""},
        {"the console's own page", own_origin(), "same-origin", ""},
        {"the own origin alone", own_origin(), "", ""},
        {"typed into the address bar", "", "none", ""},
        {"the host in other letter case", "http://Console.LOCAL:" + port, "same-origin", "console.local:" + port},
        {"the default port spelt out in Host", "http://console.local", "", "console.local:80"},
        {"the default port spelt out in Origin", "http://console.local:80", "", "console.local"},
    };
    // Each round uses a fresh name (nutzer1 to nutzer7) and alternates POST on odd rounds with GET
    // on even ones, so both methods pass.
    int round = 0;
    for (const auto& marker : markers) {
        const std::string name = "nutzer" + std::to_string(++round);
        const char* method = round % 2 ? "POST" : "GET";
        SCOPED_TRACE(marker.name);

        // The round's message is removed again below, which keeps exactly one message here in
        // every round.
        EXPECT_EQ(send(method, "/new", "type=Alarm&title=" + name + "&message=m", marker).body, kDefaultBody);
        ASSERT_EQ(message_ids().size(), 1u);
        send(method, "/update", "id=" + message_ids()[0] + "&action=remove", marker);
        EXPECT_TRUE(message_ids().empty());

        const auto created = send(method, "/users/new", "username=" + name, marker);
        EXPECT_NE(created.body.find("div_users"), std::string::npos);
        const int id = user_id(name);
        ASSERT_GE(id, 2);
        send(method, "/users/reset", "userid_reset=" + std::to_string(id) + "&password=pw&password_confirm=pw", marker);
        // A login with the new password succeeds only if the reset took effect.
        EXPECT_FALSE(login(name, "pw").empty());
        const auto removed = send(method, "/users/remove", "userid_remove=" + std::to_string(id), marker);
        EXPECT_NE(removed.body.find("div_users"), std::string::npos);
        EXPECT_EQ(user_id(name), 0);
    }
    // The login and the pages do not look at the markers.
    Marker foreign{"a link on another site", "http://evil.example", "cross-site", ""};
    // A marker with both foreign headers: the login still succeeds, answering with its div_table
    // page.
    const auto relogin = send("POST", "/", "user=admin&pass=admin", foreign);
    EXPECT_NE(relogin.body.find("div_table"), std::string::npos);
    cookie_ = relogin.session_cookie();  // a login renews the session
    // Pages that only read, and the embedded script file, still answer 200 under the foreign
    // marker.
    EXPECT_EQ(send("GET", "/users", "", foreign).status, 200);
    EXPECT_EQ(send("GET", "/jquery.js", "", foreign).status, 200);
}

}  // namespace
}  // namespace sorvane
