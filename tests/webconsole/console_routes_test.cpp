// The console's routes, sessions and login over loopback, with fake callbacks.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/webconsole/console_fixture.h"

namespace sorvane {
namespace {

using testing::ConsoleFixture;
using testing::get;
using testing::HttpRequest;
using testing::post_form;
using testing::send_request;

// The answer for any path that matches no route and for any action that was refused.
const std::string kDefaultBody = "<HTML><BODY><B>200 OK</B></BODY></HTML>";

class ConsoleRoutes : public ::testing::Test {
protected:
    // Each test gets a console on a port the system chose; the tests below use only that port.
    void SetUp() override {
        fixture.start();
        ASSERT_TRUE(fixture.wait_listening());
        port = fixture.port;
    }
    ConsoleFixture fixture;
    int port = 0;
};

// The login form is recognised by its password input.
bool is_login_page(const testing::HttpAnswer& answer) {
    return answer.status == 200 && answer.body.find("name=\"pass\"") != std::string::npos;
}
// How many times a callback that changes something was called.
std::size_t changes(const testing::RecordedCalls& calls) {
    return calls.new_alarms.size() + calls.updates.size() + calls.new_users.size() + calls.resets.size() +
           calls.removes.size();
}
// The home page is recognised by its message table.
bool is_home_page(const testing::HttpAnswer& answer) {
    return answer.status == 200 && answer.body.find("div_table") != std::string::npos;
}

TEST_F(ConsoleRoutes, LoginByFormAndByQueryAndWhatAPlainViewLogs) {
    const auto first = get(port, "/");
    EXPECT_TRUE(is_login_page(first));
    EXPECT_EQ(first.header("content-type"), "text/html; charset=utf-8");
    EXPECT_TRUE(fixture.logged("Login ERROR user:"));

    const auto wrong = post_form(port, "/", "user=admin&pass=nope", first.session_cookie());
    EXPECT_TRUE(is_login_page(wrong));
    EXPECT_TRUE(fixture.logged("Login ERROR user:admin"));

    const auto ok = post_form(port, "/", "user=admin&pass=geheim", first.session_cookie());
    EXPECT_TRUE(is_home_page(ok));
    EXPECT_TRUE(fixture.logged("Login OK user:admin"));
    // Viewing again runs a check with empty fields; a failed check keeps the login.
    EXPECT_TRUE(is_home_page(get(port, "/", ok.session_cookie())));
    EXPECT_TRUE(is_home_page(post_form(port, "/", "user=admin&pass=bad", ok.session_cookie())));
    EXPECT_EQ(get(port, "/users", ok.session_cookie()).status, 200);

    const auto by_query = get(port, "/?user=admin&pass=geheim");
    EXPECT_TRUE(is_home_page(by_query));
    EXPECT_EQ(get(port, "/users", by_query.session_cookie()).status, 200);
    const auto calls = fixture.calls();
    // Six checks: the first view with empty fields, the wrong and the right password, the plain
    // view and the failed post with the logged-in cookie, and the login by query. The /users
    // requests run no check.
    ASSERT_EQ(calls.logins.size(), 6u);
    EXPECT_EQ(calls.logins[0], std::make_pair(std::string(), std::string()));
}

// The first request's first "user" gives "admin": "User" differs in case and the later "user" is
// ignored. The second request has only "User", so the check gets an empty name.
TEST_F(ConsoleRoutes, FieldNamesMatchExactlyAndTheFirstValueWins) {
    get(port, "/?user=admin&User=x&user=second&pass=geheim");
    get(port, "/?User=admin&pass=geheim");
    const auto calls = fixture.calls();
    ASSERT_EQ(calls.logins.size(), 2u);
    EXPECT_EQ(calls.logins[0].first, "admin");
    EXPECT_EQ(calls.logins[1].first, "");
}

TEST_F(ConsoleRoutes, RoutesNeedingLoginDoNothingForAStranger) {
    // Every field any route reads is sent, so only the missing login can stop a callback.
    for (const char* path : {"/new", "/update", "/users/new", "/users/reset", "/users/remove"}) {
        const auto answer = post_form(port, path,
                                      "type=Alarm&title=t&message=m&id=X&action=clear&username=u"
                                      "&userid_reset=2&password=p&password_confirm=p&userid_remove=2");
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.body, kDefaultBody) << path;
    }
    const auto calls = fixture.calls();
    EXPECT_TRUE(calls.new_alarms.empty());
    EXPECT_TRUE(calls.updates.empty());
    EXPECT_TRUE(calls.new_users.empty() && calls.resets.empty() && calls.removes.empty());
    EXPECT_FALSE(fixture.logged_starting("=> users_"));

    // A stranger's /users request is redirected to the start page instead of being served.
    const auto users = get(port, "/users");
    EXPECT_EQ(users.status, 302);
    EXPECT_EQ(users.header("location"), "/");
}

TEST_F(ConsoleRoutes, LoggedInRoutesHandTheirFieldsToTheCallbacks) {
    const std::string cookie = fixture.login();
    ASSERT_FALSE(cookie.empty());
    // Form decoding turns "+" into a space and the percent escapes into bytes, as the expectations
    // further down show.
    EXPECT_EQ(post_form(port, "/new", "type=Alarm&title=Feuer+%C3%BC&message=a%0D%0Ab", cookie).body, kDefaultBody);
    get(port, "/new?type=Info&title=T2&message=M2", cookie);
    // With no fields no alarm is raised, so only two of the three /new requests are recorded.
    post_form(port, "/new", "", cookie);  // no fields: nothing raised
    post_form(port, "/update", "id=ABC&action=clear", cookie);
    // Different passwords still reach the callback unchanged; deciding about them is left to the
    // service.
    post_form(port, "/users/reset", "userid_reset=2&password=a&password_confirm=b", cookie);

    const auto created = post_form(port, "/users/new", "username=erika", cookie);
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.body.rfind("{\"divs\":[{\"div_name\":\"div_users\",\"div_data\":\"", 0), 0u) << created.body;
    // The fake refuses "taken", and a refused creation gets the default body instead of the users
    // table.
    EXPECT_EQ(post_form(port, "/users/new", "username=taken", cookie).body, kDefaultBody);
    EXPECT_NE(post_form(port, "/users/remove", "userid_remove=2", cookie).body.find("div_users"), std::string::npos);
    // The fake refuses id "1", so the remove gets the default answer even though the callback ran.
    EXPECT_EQ(post_form(port, "/users/remove", "userid_remove=1", cookie).body, kDefaultBody);
    // Without userid_remove the callback is not called, which is why removes holds only "2" and
    // "1".
    post_form(port, "/users/remove", "", cookie);

    const auto calls = fixture.calls();
    ASSERT_EQ(calls.new_alarms.size(), 2u);
    EXPECT_EQ(calls.new_alarms[0].MessageType, "Alarm");
    EXPECT_EQ(calls.new_alarms[0].TitleText, "Feuer \xC3\xBC");
    EXPECT_EQ(calls.new_alarms[0].MessageText, "a\r\nb");
    EXPECT_EQ(calls.new_alarms[1].TitleText, "T2");
    ASSERT_EQ(calls.updates.size(), 1u);
    EXPECT_EQ(calls.updates[0], std::make_pair(std::string("ABC"), std::string("clear")));
    ASSERT_EQ(calls.resets.size(), 1u);
    EXPECT_EQ(calls.resets[0], (std::vector<std::string>{"2", "a", "b"}));
    EXPECT_EQ(calls.new_users, (std::vector<std::string>{"erika", "taken"}));
    EXPECT_EQ(calls.removes, (std::vector<std::string>{"2", "1"}));
    EXPECT_TRUE(fixture.logged("=> users_new"));
    EXPECT_TRUE(fixture.logged("=> users_reset"));
    EXPECT_TRUE(fixture.logged("=> users_remove"));
}

// Every route's two rules: whether it acts only for a logged-in session, and
// whether it changes something, which a page of another site must never make
// it do. Each is asked as a stranger, and logged in but marked as sent from
// another site.
TEST_F(ConsoleRoutes, EachRouteKeepsItsLoginAndCrossSiteRules) {
    // needs_login: a stranger must get the default body and reach no callback. changes_state: a
    // logged-in request marked as cross-site must get 403.
    const struct {
        const char* path;
        bool needs_login;
        bool changes_state;
    } routes[] = {
        {"/logout", false, false},
        {"/", false, false},
        {"/new", true, true},
        {"/update", true, true},
        {"/users/new", true, true},
        {"/users/reset", true, true},
        {"/users/remove", true, true},
        {"/users", false, false},
        {"/favicon.ico", false, false},
        {"/jquery.js", false, false},
        {"/jquery-ui.js", false, false},
        {"/jquery-ui.css", false, false},
        {"/images/ui-icons_444444_256x240.png", false, false},
        {"/images/ui-icons_555555_256x240.png", false, false},
        {"/images/ui-icons_777620_256x240.png", false, false},
        {"/images/ui-icons_777777_256x240.png", false, false},
        {"/images/ui-icons_cc0000_256x240.png", false, false},
        {"/images/ui-icons_ffffff_256x240.png", false, false},
    };
    const std::string fields =
        "type=Alarm&title=t&message=m&id=X&action=clear&username=u&userid_reset=2&password=p&password_confirm=p"
        "&userid_remove=2";
    // The loop works through the whole route table in order, with one console and one fixture for
    // all of it.
    for (const auto& route : routes) {
        SCOPED_TRACE(route.path);
        // The change count is taken before each request, so a callback reached by an earlier route
        // cannot hide or fake a change here.
        const std::size_t before = changes(fixture.calls());
        const auto stranger = post_form(port, route.path, fields);
        if (route.needs_login) {
            EXPECT_EQ(stranger.body, kDefaultBody);
            EXPECT_EQ(changes(fixture.calls()), before) << "a stranger reached a callback";
        } else {
            // Routes open to anyone only have to avoid a refusal; their content is tested
            // elsewhere.
            EXPECT_NE(stranger.status, 403);
        }

        // A fresh login for each route, so a session changed by an earlier route has no effect
        // here.
        const std::string cookie = fixture.login();
        ASSERT_FALSE(cookie.empty());
        const std::size_t logged_in_before = changes(fixture.calls());
        HttpRequest marked;
        marked.method = "POST";
        marked.target = route.path;
        marked.body = fields;
        marked.content_type = "application/x-www-form-urlencoded";
        marked.cookie = cookie;
        // The Sec-Fetch-Site header set to cross-site is what marks the request as coming from
        // another site.
        marked.extra_headers["Sec-Fetch-Site"] = "cross-site";
        const auto answer = send_request(port, marked);
        if (route.changes_state) {
            // The request is refused before any callback runs, even though the session is logged
            // in.
            EXPECT_EQ(answer.status, 403);
            EXPECT_EQ(changes(fixture.calls()), logged_in_before);
        } else {
            EXPECT_NE(answer.status, 403);
        }
    }
}

// A login gives the session a new identifier: the one handed out before it,
// which another may have seen or set, never becomes a logged-in one.
TEST_F(ConsoleRoutes, LoginGivesTheSessionANewIdentifierAndEndsTheOldOne) {
    const auto first = get(port, "/");
    const std::string before = first.session_cookie();
    ASSERT_FALSE(before.empty());
    const auto ok = post_form(port, "/", "user=admin&pass=geheim", before);
    ASSERT_TRUE(is_home_page(ok));
    const std::string after = ok.session_cookie();
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after, before);
    EXPECT_EQ(get(port, "/users", after).status, 200);
    // The identifier from before the login is no longer logged in: the request is redirected and a
    // new identifier is handed out.
    const auto old = get(port, "/users", before);
    EXPECT_EQ(old.status, 302) << "the identifier from before the login is still valid";
    EXPECT_NE(old.session_cookie(), before);
    // A failed login and a plain view keep the identifier.
    EXPECT_TRUE(post_form(port, "/", "user=admin&pass=bad", after).session_cookie().empty());
    EXPECT_EQ(get(port, "/users", after).status, 200);
}

// Logins of one session at the same moment (a double click, two tabs): each
// gets a logged-in session of its own, and the old identifier is over.
TEST_F(ConsoleRoutes, ConcurrentLoginsOfOneSessionEachGetALoggedInIdentifier) {
    const std::string before = get(port, "/").session_cookie();
    ASSERT_FALSE(before.empty());
    // 8 threads each log in 4 times with the same identifier from before the login, which gives 32
    // logins.
    constexpr int kThreads = 8, kEach = 4;
    std::vector<std::string> cookies(kThreads * kEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const auto answer = post_form(port, "/", "user=admin&pass=geheim", before);
                // A failed login leaves the slot empty, so the check that no empty entry exists
                // catches it.
                if (is_home_page(answer)) cookies[t * kEach + i] = answer.session_cookie();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct(cookies.begin(), cookies.end());
    // Any duplicate cookie would make the set smaller than the 32 slots.
    EXPECT_EQ(distinct.size(), cookies.size());
    EXPECT_EQ(distinct.count(""), 0u);
    EXPECT_EQ(distinct.count(before), 0u);
    for (const auto& cookie : distinct) EXPECT_EQ(get(port, "/users", cookie).status, 200);
    // After all these logins the shared starting identifier is still not logged in.
    EXPECT_EQ(get(port, "/users", before).status, 302);
}

TEST_F(ConsoleRoutes, PathsMatchExactly) {
    const std::string cookie = fixture.login();
    // Variants of real paths in case, trailing slash, percent escapes and file name: none matches
    // a route, so even a logged-in /new variant raises nothing.
    for (const char* path : {"/New", "/new/", "/%6Eew", "/users/", "/USERS", "/Jquery.js", "/jquery.js/",
                             "/images/ui-icons_CC0000_256x240.png", "/favicon.ICO", "/index.html"}) {
        const auto answer = post_form(port, path, "type=Alarm&title=t&message=m", cookie);
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.body, kDefaultBody) << path;
    }
    EXPECT_TRUE(fixture.calls().new_alarms.empty());
}

TEST_F(ConsoleRoutes, ReplayedCookieFromAnotherAddressIsNotLoggedIn) {
    const std::string cookie = fixture.login();
    EXPECT_EQ(get(port, "/users", cookie).status, 200);
    // The cookie sent again with the other address given to get is not accepted; the session
    // belongs to the address it logged in from.
    const auto elsewhere = get(port, "/users", cookie, "127.0.0.2");
    EXPECT_EQ(elsewhere.status, 302);
    // The same cookie from the original address still works, so the rejection did not end the
    // session.
    post_form(port, "/new", "type=Alarm&title=t&message=m", cookie);  // still fine from home
    EXPECT_EQ(fixture.calls().new_alarms.size(), 1u);
}

TEST_F(ConsoleRoutes, LogoutEndsTheSessionAndAlwaysRedirects) {
    // Logging out without a session is still answered with a redirect to "/".
    const auto never = get(port, "/logout");
    EXPECT_EQ(never.status, 302);
    EXPECT_EQ(never.header("location"), "/");
    const std::string cookie = fixture.login();
    const auto out = get(port, "/logout", cookie);
    EXPECT_EQ(out.status, 302);
    EXPECT_EQ(get(port, "/users", cookie).status, 302);
    // The ended cookie gets the login page and a new identifier, not the old one.
    const auto next = get(port, "/", cookie);
    EXPECT_TRUE(is_login_page(next));
    EXPECT_NE(next.session_cookie(), "");
    EXPECT_NE(next.session_cookie(), cookie);
}

TEST_F(ConsoleRoutes, CallbackFailureAnswers500WithItsMessage) {
    const std::string cookie = fixture.login();
    // The fake callback throws on "explode"; the console answers 500 with the exception's text as
    // the body.
    const auto answer = post_form(port, "/users/remove", "userid_remove=explode", cookie);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "store is gone");
}

// Reads the whole file as bytes; a missing file gives an empty string, which the size check
// further down then rejects.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST_F(ConsoleRoutes, BrowserFilesAndIconAreServedByteForByte) {
    // The expected bytes come from the files under NODE_MODULES_DIR and SOURCE_DIR that the
    // console serves.
    const std::string npm = NODE_MODULES_DIR;
    const std::string theme = npm + "/jquery-ui/dist/themes/base/";
    struct File {
        const char* path;
        std::string source;
        const char* type;
    };
    const File files[] = {
        {"/jquery.js", npm + "/jquery/dist/jquery.js", "text/javascript"},
        {"/jquery-ui.js", npm + "/jquery-ui/dist/jquery-ui.js", "text/javascript"},
        {"/jquery-ui.css", theme + "jquery-ui.css", "text/css"},
        {"/images/ui-icons_444444_256x240.png", theme + "images/ui-icons_444444_256x240.png", "image/png"},
        {"/images/ui-icons_555555_256x240.png", theme + "images/ui-icons_555555_256x240.png", "image/png"},
        {"/images/ui-icons_777620_256x240.png", theme + "images/ui-icons_777620_256x240.png", "image/png"},
        {"/images/ui-icons_777777_256x240.png", theme + "images/ui-icons_777777_256x240.png", "image/png"},
        {"/images/ui-icons_cc0000_256x240.png", theme + "images/ui-icons_cc0000_256x240.png", "image/png"},
        {"/images/ui-icons_ffffff_256x240.png", theme + "images/ui-icons_ffffff_256x240.png", "image/png"},
        {"/favicon.ico", std::string(SOURCE_DIR) + "/webconsole/resources/favicon.ico", "image/x-icon"},
    };
    for (const auto& file : files) {
        const std::string expected = read_file(file.source);
        // Guards against comparing with an empty or truncated file that would prove nothing.
        ASSERT_GT(expected.size(), 1000u) << file.source;
        const auto answer = get(port, file.path);
        EXPECT_EQ(answer.status, 200) << file.path;
        EXPECT_EQ(answer.header("content-type"), file.type) << file.path;
        // Compared with == so a mismatch does not print whole files into the test output.
        EXPECT_TRUE(answer.body == expected) << file.path;
    }
}

TEST(ConsoleLevels, RequestPathsAndOtherMethodsAreLoggedOnlyAboveTheirLevels) {
    struct Case {
        int level;
        bool document_line;
        bool other_line;
    };
    // Level 0 logs neither line, levels 3 and 5 log only other methods, and level 6 also logs the
    // document path.
    for (const Case c : {Case{0, false, false}, Case{3, false, true}, Case{5, false, true}, Case{6, true, true}}) {
        ConsoleFixture fixture;
        fixture.start(c.level);
        ASSERT_TRUE(fixture.wait_listening());
        get(fixture.port, "/images/ui-icons_%6144444_256x240.png");
        HttpRequest put;
        put.method = "PUT";
        put.target = "/some%20where?x=1";
        EXPECT_EQ(send_request(fixture.port, put).body, kDefaultBody);
        // The document line shows the path with its escape decoded, while the line for other
        // methods keeps the escape and drops the query.
        EXPECT_EQ(fixture.logged("ARequestInfo Document:[/images/ui-icons_a44444_256x240.png]"), c.document_line)
            << c.level;
        EXPECT_EQ(fixture.logged("CommandOther:[/some%20where]"), c.other_line) << c.level;
        // "Execute" is logged only at levels above 4, so for levels 5 and 6 in this table.
        EXPECT_EQ(fixture.logged("Execute"), c.level > 4);
    }
}

TEST(ConsoleWithoutIcon, FaviconGetsTheDefaultAnswerAndALogLine) {
    ConsoleFixture fixture;
    // Without an icon, /favicon.ico gets the default answer and a log line about the icon.
    fixture.icon = nullptr;
    fixture.start();
    ASSERT_TRUE(fixture.wait_listening());
    EXPECT_EQ(get(fixture.port, "/favicon.ico").body, kDefaultBody);
    EXPECT_TRUE(fixture.logged_starting("!! create_icon:["));
}

TEST(ConsoleWithoutLog, ServesNormally) {
    ConsoleFixture fixture;
    // No log callback is set; even at level 6 the console serves normally and the fixture's log
    // stays empty.
    fixture.start(6, 0, /*with_log=*/false);
    ASSERT_TRUE(fixture.wait_listening());
    EXPECT_TRUE(is_home_page(get(fixture.port, "/?user=admin&pass=geheim")));
    EXPECT_TRUE(fixture.log().empty());
}

TEST(ConsoleStart, TakenPortEndsTheConsoleWithALogLine) {
    ConsoleFixture holder;
    holder.start();
    ASSERT_TRUE(holder.wait_listening());
    ConsoleFixture second;
    // The second console tries to bind the first one's port, so it must end on its own with the
    // bind error in its log.
    second.start(0, holder.port);
    for (int i = 0; i < 500 && !second.console->Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(second.console->Finished());
    EXPECT_TRUE(second.logged_starting("!!! Error Execute:bind: Address already in use"));
    const auto begin = std::chrono::steady_clock::now();
    // Stopping a console that has already ended must return quickly.
    second.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    // The failed second console leaves the first one untouched: it still answers.
    EXPECT_EQ(get(holder.port, "/logout").status, 302);  // the other console still answers
}

}  // namespace
}  // namespace sorvane
