// Decoding of targets and form fields, and the session list's rules.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/http_ws_server/http_session.h"
#include "platform/http_ws_server/url_decoding.h"
#include "tests/support/idle_window.h"

namespace sorvane {
namespace {

// A '%' without two hex digits after it is copied as is, so "%4" and a trailing "%" stay, and
// "%zz%41" keeps "%zz" yet still turns "%41" into "A". Hex digits may be either case. '+' becomes
// a blank only when the flag is set, and an escaped "%2B" gives '+' even then.
TEST(PercentDecode, ResolvesEscapesAndLeavesBrokenOnesAlone) {
    struct Case {
        const char* text;
        bool plus_as_blank;
        const char* expected;
    };
    const Case cases[] = {
        {"/a%20b", false, "/a b"},
        {"a+b", false, "a+b"},
        {"a+b", true, "a b"},
        {"%C3%A4%c3%b6", true, "\xC3\xA4\xC3\xB6"},
        {"100%", true, "100%"},
        {"%4", true, "%4"},
        {"%zz%41", true, "%zzA"},
        {"%2B", true, "+"},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.text, c.plus_as_blank), c.expected) << c.text;
}

// Splitting on '&': "user=a+b" gives {"user","a b"}, and "pass=%26x%3D" gives {"pass","&x="}, so a
// decoded '&' or '=' never splits a field. The empty piece in "&&" is dropped, "flag" without '='
// gets an empty value, the second "user" is appended rather than merged, and "=v" keeps an empty
// name.
TEST(FormFields, KeepOrderDecodeAndSkipEmptyPieces) {
    TParamList params;
    AppendFormFields("user=a+b&pass=%26x%3D&&flag&user=second&=v", params);
    const TParamList expected = {{"user", "a b"}, {"pass", "&x="}, {"flag", ""}, {"user", "second"}, {"", "v"}};
    EXPECT_EQ(params, expected);
}

// CountFormFields must equal the number of entries AppendFormFields adds, also for texts of
// separators only or ending in '&'. Only the agreement is checked, not the count itself.
TEST(FormFields, CountMatchesWhatIsDecoded) {
    for (const char* text : {"", "&", "&&&", "a", "a&", "&a", "a=1&&b", "user=a+b&pass=%26x%3D&&flag&user=second&=v",
                             "=&=", "a&a&a&a&a&"}) {
        TParamList params;
        AppendFormFields(text, params);
        EXPECT_EQ(CountFormFields(text), params.size()) << text;
    }
}

// Each of the 200 identifiers must be 32 characters of digits and uppercase A-F, so a lowercase
// letter fails the find_first_not_of check. A set size of 200 means no two are equal.
TEST(SessionList, IdentifiersAreLongRandomAndUnique) {
    THTTPSessionList list;
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        const auto session = list.CreateSession("127.0.0.1");
        EXPECT_EQ(session->SessionID().size(), 32u);  // 128 bits as hexadecimal digits
        EXPECT_EQ(session->SessionID().find_first_not_of("0123456789ABCDEF"), std::string::npos);
        ids.insert(session->SessionID());
    }
    EXPECT_EQ(ids.size(), 200u);
}

TEST(SessionList, SessionBelongsToItsAddressAndEndsWhenEnded) {
    THTTPSessionList list;
    const auto session = list.CreateSession("127.0.0.1");
    EXPECT_EQ(list.GetSession(session->SessionID(), "127.0.0.1"), session);
    EXPECT_EQ(list.GetSession(session->SessionID(), "127.0.0.2"), nullptr);
    EXPECT_EQ(list.GetSession("nonexistent", "127.0.0.1"), nullptr);
    list.EndSession(session->SessionID());
    EXPECT_EQ(list.GetSession(session->SessionID(), "127.0.0.1"), nullptr);
}

// A round in which the machine stalled longer than the time-out between two
// uses proves nothing and is played again (see idle_window.h).
TEST(SessionList, IdleSessionEndsAfterTheTimeOutAndUseKeepsItAlive) {
    constexpr auto kTimeOut = std::chrono::milliseconds(600);
    EXPECT_TRUE(testing::UntilConclusive([&](bool& conclusive) {
        THTTPSessionList list;
        list.SetTimeOut(kTimeOut);
        testing::IdleWindow idle_since;
        testing::IdleWindow kept_since;
        // The idle session is not looked up again until the end, so its last use is its creation,
        // inside the window idle_since keeps.
        const auto idle = idle_since.Around([&] { return list.CreateSession("127.0.0.1"); });
        const auto kept = kept_since.Around([&] { return list.CreateSession("127.0.0.1"); });
        // Four thirds of 600 ms is 800 ms, so the kept session outlives the time-out only because
        // each lookup renews it.
        for (int i = 0; i < 4; ++i) {  // together longer than the time-out
            std::this_thread::sleep_for(kTimeOut / 3);
            testing::IdleWindow use;
            const bool alive = use.Around([&] { return list.GetSession(kept->SessionID(), "127.0.0.1"); }) != nullptr;
            // The window check comes before the assertion. If the gap since the last use may have
            // reached the time-out, the round is given up instead of failed.
            if (!(conclusive = kept_since.SurelyUnder(kTimeOut))) return;
            ASSERT_TRUE(alive) << "used again after " << i + 1 << " thirds of the time-out";
            kept_since = use;
        }
        idle_since.SleepPast(kTimeOut);
        EXPECT_EQ(list.GetSession(idle->SessionID(), "127.0.0.1"), nullptr);
    })) << "the machine stalled in every round";
}

// With room for three, the 2 ms pauses give each session a distinct last use. Looking up the first
// again leaves the second idle longest, so the fourth creation, from another address, ends the
// second.
TEST(SessionList, AFullListEndsTheSessionIdleTheLongest) {
    THTTPSessionList sessions;
    sessions.SetMaxSessions(3);
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    const auto first = sessions.CreateSession("127.0.0.1");
    pause();
    const auto second = sessions.CreateSession("127.0.0.1");
    pause();
    const auto third = sessions.CreateSession("127.0.0.1");
    pause();
    ASSERT_TRUE(sessions.GetSession(first->SessionID(), "127.0.0.1"));  // in use again
    sessions.CreateSession("127.0.0.9");
    EXPECT_EQ(sessions.Count(), 3u);
    EXPECT_FALSE(sessions.GetSession(second->SessionID(), "127.0.0.1"));
    EXPECT_TRUE(sessions.GetSession(first->SessionID(), "127.0.0.1"));
    EXPECT_TRUE(sessions.GetSession(third->SessionID(), "127.0.0.1"));
    // Each of the 1000 further creations ends one session to make room, which holds the count at
    // three.
    for (int i = 0; i < 1000; ++i) sessions.CreateSession("127.0.0.9");
    EXPECT_EQ(sessions.Count(), 3u);
}

TEST(SessionList, AnonymousSessionsPastTheLimitNeverEndALoggedInOne) {
    THTTPSessionList sessions;
    sessions.SetMaxSessions(3);
    const auto operator_session = sessions.CreateSession("127.0.0.1");
    sessions.MarkLoggedIn(operator_session);
    const auto anonymous = sessions.CreateSession("127.0.0.1");
    for (int i = 0; i < 1000; ++i) sessions.CreateSession("127.0.0.9");
    EXPECT_EQ(sessions.GetSession(operator_session->SessionID(), "127.0.0.1"), operator_session);
    EXPECT_FALSE(sessions.GetSession(anonymous->SessionID(), "127.0.0.1"));  // the idle-longest anonymous one
    EXPECT_EQ(sessions.Count(), 4u);
}

// With room for two logged-in sessions, first is used again after second logs in, so third's login
// ends second. The anonymous session, made before third, is not ended by this limit.
TEST(SessionList, ALoginPastTheLoggedInLimitEndsTheLoggedInSessionIdleTheLongest) {
    THTTPSessionList sessions;
    sessions.SetMaxLoggedInSessions(2);
    const auto log_in = [&sessions] {
        const auto session = sessions.CreateSession("127.0.0.1");
        sessions.MarkLoggedIn(session);
        return session;
    };
    const auto first = log_in();
    const auto second = log_in();
    ASSERT_TRUE(sessions.GetSession(first->SessionID(), "127.0.0.1"));  // in use again
    const auto anonymous = sessions.CreateSession("127.0.0.1");
    const auto third = log_in();
    EXPECT_FALSE(sessions.GetSession(second->SessionID(), "127.0.0.1"));
    for (const auto& kept : {first, third, anonymous})
        EXPECT_EQ(sessions.GetSession(kept->SessionID(), "127.0.0.1"), kept);
}

// A login's session in place of the one it came with: a new identifier for the
// same address and content, logged in (so anonymous floods leave it alone),
// and the old one ended even while an open page still holds it.
TEST(SessionList, ARenewedSessionTakesTheOldOnesPlace) {
    THTTPSessionList sessions;
    sessions.SetMaxSessions(2);
    const auto before = sessions.CreateSession("127.0.0.1");
    before->SetValue("Key", "value");
    // The renewed session gets a new identifier with the same address and values, and the session
    // passed in is ended.
    const auto renewed = sessions.RenewLoggedIn(before);
    EXPECT_NE(renewed->SessionID(), before->SessionID());
    EXPECT_EQ(renewed->RemoteIP(), "127.0.0.1");
    EXPECT_EQ(renewed->Value("Key"), std::optional<std::string>("value"));
    EXPECT_FALSE(sessions.GetSession(before->SessionID(), "127.0.0.1"));
    for (int i = 0; i < 100; ++i) sessions.CreateSession("127.0.0.9");
    EXPECT_EQ(sessions.GetSession(renewed->SessionID(), "127.0.0.1"), renewed);

    auto hold = sessions.HoldLoggedIn(renewed->SessionID(), "127.0.0.1");
    ASSERT_TRUE(hold);
    // Renewing while a hold is out still ends the held session at once.
    const auto again = sessions.RenewLoggedIn(renewed);
    EXPECT_FALSE(sessions.GetSession(renewed->SessionID(), "127.0.0.1"));
    hold.reset();  // the page closes after the login: the ended session stays ended
    EXPECT_FALSE(sessions.GetSession(renewed->SessionID(), "127.0.0.1"));
    EXPECT_EQ(sessions.GetSession(again->SessionID(), "127.0.0.1"), again);
    // Three remain: again, which is logged in, and the two anonymous sessions the limit of two
    // allows.
    EXPECT_EQ(sessions.Count(), 3u);
}

TEST(SessionList, AHeldSessionNeitherTimesOutNorEndsForRoomUntilItsLastHoldGoes) {
    // first_hold is released after 600 ms and second_hold after 1200 ms, three time-outs. held
    // must still be there then, while other, logged in but never held or looked up, must be gone.
    constexpr auto kTimeOut = std::chrono::milliseconds(400);
    constexpr auto kPastTimeOut = std::chrono::milliseconds(600);
    EXPECT_TRUE(testing::UntilConclusive([&](bool& conclusive) {
        THTTPSessionList sessions;
        sessions.SetTimeOut(kTimeOut);
        sessions.SetMaxLoggedInSessions(1);
        const auto held = sessions.CreateSession("127.0.0.1");
        sessions.MarkLoggedIn(held);
        auto first_hold = sessions.HoldLoggedIn(held->SessionID(), "127.0.0.1");
        auto second_hold = sessions.HoldLoggedIn(held->SessionID(), "127.0.0.1");
        ASSERT_TRUE(first_hold && second_hold);
        const auto other = sessions.CreateSession("127.0.0.1");
        sessions.MarkLoggedIn(other);  // the bound counts idle logged-in sessions only
        std::this_thread::sleep_for(kPastTimeOut);
        first_hold.reset();
        std::this_thread::sleep_for(kPastTimeOut);
        EXPECT_EQ(sessions.GetSession(held->SessionID(), "127.0.0.1"), held);
        EXPECT_FALSE(sessions.GetSession(other->SessionID(), "127.0.0.1"));
        testing::IdleWindow released;
        released.Around([&] { second_hold.reset(); });  // the idle time starts now
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        testing::IdleWindow use;
        const bool alive = use.Around([&] { return sessions.GetSession(held->SessionID(), "127.0.0.1"); }) == held;
        // Counts only if the release window is surely shorter than the time-out. Otherwise the 100
        // ms plus a stall could have let the session expire.
        if (!(conclusive = released.SurelyUnder(kTimeOut))) return;
        EXPECT_TRUE(alive);
        // Idle time now runs from the lookup just made. With no hold left, the session is gone
        // once the time-out has passed.
        use.SleepPast(kTimeOut);
        EXPECT_FALSE(sessions.GetSession(held->SessionID(), "127.0.0.1"));
    })) << "the machine stalled in every round";
}

// A hold needs a logged-in session, its own address and a known identifier. A session ended while
// held stays ended after the hold goes, which leaves only the anonymous one.
TEST(SessionList, OnlyALiveLoggedInSessionFromItsOwnAddressCanBeHeld) {
    THTTPSessionList sessions;
    const auto anonymous = sessions.CreateSession("127.0.0.1");
    const auto logged_in = sessions.CreateSession("127.0.0.1");
    sessions.MarkLoggedIn(logged_in);
    EXPECT_FALSE(sessions.HoldLoggedIn(anonymous->SessionID(), "127.0.0.1"));
    EXPECT_FALSE(sessions.HoldLoggedIn(logged_in->SessionID(), "127.0.0.2"));
    EXPECT_FALSE(sessions.HoldLoggedIn("", "127.0.0.1"));
    auto hold = sessions.HoldLoggedIn(logged_in->SessionID(), "127.0.0.1");
    ASSERT_TRUE(hold);
    sessions.EndSession(logged_in->SessionID());  // a logout while its page is open
    EXPECT_FALSE(sessions.GetSession(logged_in->SessionID(), "127.0.0.1"));
    hold.reset();
    EXPECT_FALSE(sessions.GetSession(logged_in->SessionID(), "127.0.0.1"));
    EXPECT_EQ(sessions.Count(), 1u);
}

// Request threads and WebSocket threads use the list at once.
TEST(SessionList, IsSafeUnderConcurrentRequestsLoginsAndHolds) {
    // With a 5 ms time-out, sessions also expire during the run. The final bound of 70 is the two
    // limits, 50 and 20, added.
    THTTPSessionList sessions;
    sessions.SetMaxSessions(50);
    sessions.SetMaxLoggedInSessions(20);
    sessions.SetTimeOut(std::chrono::milliseconds(5));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&sessions] {
            for (int i = 0; i < 2000; ++i) {
                const auto session = sessions.CreateSession("127.0.0.1");
                if (i % 3 == 0) sessions.MarkLoggedIn(session);
                // The hold is released at the end of each iteration, when hold goes out of scope,
                // while the other threads keep working.
                auto hold = sessions.HoldLoggedIn(session->SessionID(), "127.0.0.1");
                sessions.GetSession(session->SessionID(), "127.0.0.1");
                if (i % 7 == 0) sessions.EndSession(session->SessionID());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(sessions.Count(), 70u);
}

// Every read must see a whole "yes" or "no". Since all writes share one key, the content ends with
// one entry.
TEST(Session, ContentIsSafeUnderConcurrentRequests) {
    THTTPSession session("ID", "127.0.0.1");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&session, t] {
            for (int i = 0; i < 2000; ++i) {
                session.SetValue("AuthOK", (i + t) % 2 ? "yes" : "no");
                const auto value = session.Value("AuthOK");
                ASSERT_TRUE(value == std::optional<std::string>("yes") || value == std::optional<std::string>("no"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(session.Content().size(), 1u);
}

}  // namespace
}  // namespace sorvane
