// Console sessions that must outlive what would end them: an operator's open
// home page across the idle time-out, and a logged-in session across a flood
// of requests without a cookie.
#include <gtest/gtest.h>

#include "tests/support/idle_window.h"
#include "tests/webconsole/console_fixture.h"

namespace sorvane {
namespace {

using testing::ConsoleFixture;
using testing::get;
using testing::post_form;

class ConsoleSessions : public ::testing::Test {
protected:
    void start(const std::function<void(THTTPSessionList&)>& settings) {
        fixture.before_start = [settings](THTTPWSServerThread& console) { settings(console.Sessions()); };
        fixture.start();
        ASSERT_TRUE(fixture.wait_listening());
        port = fixture.port;
    }
    // Raises a message through the dialog's post; true when it reached the service.
    bool raises_message(const std::string& cookie) {
        const auto before = fixture.calls().new_alarms.size();
        post_form(port, "/new", "type=Alarm&title=Feuer&message=Halle+3", cookie);
        return fixture.calls().new_alarms.size() == before + 1;
    }
    bool wait_logged(const std::string& line) {
        for (int i = 0; i < 1000 && !fixture.logged(line); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fixture.logged(line);
    }

    ConsoleFixture fixture;
    int port = 0;
};

// The home page must open before the session times out, and a login is slow
// under a sanitizer: a round in which it was not surely in time proves nothing
// and is played again (see idle_window.h).
TEST_F(ConsoleSessions, HomePageWithItsWebSocketOpenStillRaisesAMessageAfterTheTimeOut) {
    constexpr auto kTimeOut = std::chrono::milliseconds(500);
    start([&](THTTPSessionList& sessions) { sessions.SetTimeOut(kTimeOut); });
    boost::asio::io_context io;
    EXPECT_TRUE(testing::UntilConclusive([&](bool& conclusive) {
        testing::IdleWindow logged_in;
        const std::string watching = logged_in.Around([&] { return fixture.login(); });
        ASSERT_FALSE(watching.empty());
        auto home_page = testing::open_websocket(io, port, watching);
        if (!(conclusive = logged_in.SurelyUnder(kTimeOut))) return;
        testing::IdleWindow other_login;
        const std::string without_page = other_login.Around([&] { return fixture.login(); });

        other_login.SleepPast(kTimeOut + std::chrono::milliseconds(400));
        EXPECT_TRUE(raises_message(watching));
        EXPECT_FALSE(raises_message(without_page));

        home_page->close(boost::beast::websocket::close_code::normal);
        ASSERT_TRUE(wait_logged("Disconnect:[1000]"));
        std::this_thread::sleep_for(kTimeOut + std::chrono::milliseconds(400));
        EXPECT_FALSE(raises_message(watching));
    })) << "the machine stalled in every round";
}

TEST_F(ConsoleSessions, CookielessFloodPastTheLimitLeavesALoggedInSessionLoggedIn) {
    constexpr int kLimit = 20;
    start([&](THTTPSessionList& sessions) { sessions.SetMaxSessions(kLimit); });
    const std::string first_anonymous = get(port, "/favicon.ico").session_cookie();
    const std::string operator_cookie = fixture.login();
    ASSERT_FALSE(operator_cookie.empty());
    for (int i = 0; i < 10 * kLimit; ++i) ASSERT_EQ(get(port, "/favicon.ico").status, 200);

    EXPECT_TRUE(raises_message(operator_cookie));
    EXPECT_EQ(get(port, "/users", operator_cookie).status, 200);
    EXPECT_NE(get(port, "/", first_anonymous).session_cookie(), "");  // ended for room: a new one starts
    EXPECT_LE(fixture.console->Sessions().Count(), static_cast<std::size_t>(kLimit) + 1);
}

}  // namespace
}  // namespace sorvane
