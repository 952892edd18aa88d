// One RFC 6455 connection at a time, driven by python3-websocket.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/websocket_server/python_client.h"
#include "tests/websocket_server/server_fixture.h"

namespace sorvane::testing {
namespace {

class ConnectionTest : public ServerFixture {
protected:
    void EchoMessages() {
        server.OnMessage = [this](const TWebSocketConnectionPtr& c, const std::string& text) {
            events.Add("message " + text);
            if (text == "boom") throw std::runtime_error("handler failed on purpose");
            c->WriteData(text.size() > 100 ? std::to_string(text.size()) : text);
        };
    }
};

TEST_F(ConnectionTest, DisconnectEventsOfClientsLeavingTogetherCountOnlyThoseThatRemain) {
    // Both events run at the same time (each waits for the other), and each
    // sees neither connection any more.
    std::mutex mutex;
    std::condition_variable both_inside;
    int inside = 0;
    server.OnDisconnect = [&](const TWebSocketConnectionPtr&, int) {
        std::unique_lock lock(mutex);
        ++inside;
        both_inside.notify_all();
        both_inside.wait_for(lock, std::chrono::seconds(10), [&] { return inside == 2; });
        events.Add("disconnect " + std::to_string(server.Count()) + " " + std::to_string(server.Connections().size()));
    };
    PythonClient client(Open(), {"hold", "2", "0.5"});  // its exit drops both at once
    ASSERT_EQ(client.NextLine(), "connected 2");
    ASSERT_TRUE(events.WaitFor("disconnect ", 2));
    EXPECT_EQ(events.Starting("disconnect "), (std::vector<std::string>{"disconnect 0 0", "disconnect 0 0"}));
    EXPECT_EQ(inside, 2);
}

TEST_F(ConnectionTest, ConnectsWithIdentifierCountsAndEchoes) {
    GreetOnConnect();
    EchoMessages();
    TWebSocketConnectionPtr kept;
    server.OnDisconnect = [&](const TWebSocketConnectionPtr& c, int code) {
        kept = c;
        events.Add("disconnect " + std::to_string(code) + " " + std::to_string(server.Count()));
    };
    PythonClient client(Open(), {"echo"});
    const auto lines = client.AllLines();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);

    ASSERT_TRUE(events.WaitFor("connect "));
    const std::string connect_line = events.Starting("connect ")[0];
    std::smatch parts;
    const std::string pattern = "connect ([0-9A-F]{32}) 1 127\\.0\\.0\\.1";
    ASSERT_TRUE(std::regex_match(connect_line, parts, std::regex(pattern))) << connect_line;
    EXPECT_EQ(lines[0], "first " + parts[1].str());
    EXPECT_EQ(lines[1], "echo hello \xC3\xBC\xE2\x82\xAC/");
    EXPECT_EQ(events.Starting("message "), std::vector<std::string>{"message hello \xC3\xBC\xE2\x82\xAC/"});

    // No longer counted once its disconnect event runs.
    ASSERT_TRUE(events.WaitFor("disconnect "));
    EXPECT_EQ(events.Starting("disconnect ")[0], "disconnect 1000 0");
    EXPECT_TRUE(WaitUntil([&] { return server.Count() == 0; }));
    EXPECT_EQ(server.Item(0), nullptr);
    EXPECT_TRUE(events.Starting("error ").empty());

    // Writing to a closed connection is refused, by object and by identifier.
    ASSERT_NE(kept, nullptr);
    EXPECT_THROW(kept->WriteData(std::string("late")), std::runtime_error);
    EXPECT_FALSE(server.WriteData(kept->Guid(), "late"));
    kept->Close();  // closing again is harmless
}

TEST_F(ConnectionTest, EveryConnectionGetsAFreshIdentifier) {
    GreetOnConnect();
    PythonClient first(Open(), {"echo"});
    PythonClient second(server.Port(), {"echo"});
    ASSERT_TRUE(events.WaitFor("connect ", 2));
    const auto connects = events.Starting("connect ");
    EXPECT_NE(connects[0].substr(8, 32), connects[1].substr(8, 32));
}

TEST_F(ConnectionTest, ListensOnIpv6Too) {
    GreetOnConnect();
    EchoMessages();
    PythonClient client(Open(), {"echo_ipv6"});
    EXPECT_EQ(client.NextLine().rfind("first ", 0), 0u);
    ASSERT_TRUE(events.WaitFor("connect "));
    const std::string line = events.Starting("connect ")[0];
    EXPECT_EQ(line.substr(line.rfind(' ') + 1), "::1");
}

TEST_F(ConnectionTest, FewClientsAreServedOnDifferentPoolThreads) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    server.OnConnect = [&](const TWebSocketConnectionPtr&) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    };
    PythonClient client(Open(), {"hold", "4", "30"});
    ASSERT_EQ(client.NextLine(), "connected 4");
    ASSERT_TRUE(WaitUntil([&] { return server.Count() == 4; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(ConnectionTest, WriteByIdentifierReachesTheConnection) {
    server.OnConnect = [this](const TWebSocketConnectionPtr& c) {
        events.Add("connect " + c->Guid());
        EXPECT_TRUE(server.WriteData(c->Guid(), "by identifier"));
    };
    PythonClient client(Open(), {"echo"});
    EXPECT_EQ(client.NextLine(), "first by identifier");
    EXPECT_FALSE(server.WriteData("0123456789ABCDEF0123456789ABCDEF", "nobody"));
}

TEST_F(ConnectionTest, FragmentedMessageArrivesOnceAndWhole) {
    GreetOnConnect();
    EchoMessages();
    PythonClient client(Open(), {"fragments"});
    EXPECT_EQ(client.NextLine(), "echo abcdef");
    client.Wait();
    EXPECT_EQ(events.Starting("message "), std::vector<std::string>{"message abcdef"});
}

TEST_F(ConnectionTest, ExceptionInMessageHandlerIsReportedAndCloses) {
    GreetOnConnect();
    EchoMessages();
    PythonClient client(Open(), {"exception"});
    const auto lines = client.AllLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("close ", 0), 0u) << lines.back();
    ASSERT_TRUE(events.WaitFor("disconnect "));
    // The error comes first, the disconnect follows.
    const auto all = events.Lines();
    const auto error = std::find(all.begin(), all.end(), "error handler failed on purpose");
    const auto disconnect = std::find_if(all.begin(), all.end(),
                                         [](const std::string& line) { return line.rfind("disconnect ", 0) == 0; });
    ASSERT_NE(error, all.end());
    EXPECT_LT(error, disconnect);
    EXPECT_TRUE(WaitUntil([&] { return server.Count() == 0; }));
}

TEST_F(ConnectionTest, ExceptionInConnectHandlerIsReportedAndCloses) {
    server.OnConnect = [](const TWebSocketConnectionPtr&) { throw std::runtime_error("no list today"); };
    PythonClient client(Open(), {"watch", "3"});
    const auto lines = client.AllLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back() == "ended" || lines.back().rfind("close ", 0) == 0) << lines.back();
    ASSERT_TRUE(events.WaitFor("disconnect "));
    EXPECT_EQ(events.Starting("error "), std::vector<std::string>{"error no list today"});
}

TEST_F(ConnectionTest, MessageOverOneMebibyteClosesWithCode1009) {
    GreetOnConnect();
    EchoMessages();
    PythonClient client(Open(), {"limit"});
    const auto lines = client.AllLines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "echo 1048576");  // exactly 1 MiB is still taken
    EXPECT_EQ(lines[1], "close 1009");
    ASSERT_TRUE(events.WaitFor("disconnect ", 2));
    EXPECT_EQ(events.Starting("error ").size(), 1u);
}

// Each frame counts from its first byte, a header alone included.
TEST_F(ConnectionTest, BegunMessagesThatStallAreClosedAndOversizedOnesRefusedAtOnce) {
    struct Case {
        std::vector<std::string> scenario;
        std::vector<std::string> answers;
        bool logged;                              // the stalled connection's close line
        std::vector<std::string> delivered = {};  // the whole messages the server was handed
    };
    const std::vector<Case> cases = {
        // a fragmented message whose next frame never comes
        {{"stall", "fragment"}, {"close 1008"}, true},
        // a frame whose announced payload never all comes
        {{"stall", "frame"}, {"close 1008"}, true},
        // 2 MiB announced, 1,000 bytes sent: no need to wait for more
        {{"stall", "too_big"}, {"close 1009"}, false},
        // no message under way: nothing to wait for
        {{"stall", "idle"}, {"text still here"}, false, {"message still here"}},
        // the first byte of a header, and nothing more
        {{"header", "part1"}, {"close 1008"}, true},
        {{"header", "part2"}, {"close 1008"}, true},
        // 10 of the header's 14 bytes
        {{"header", "part10"}, {"close 1008"}, true},
        // a whole header, FIN set, no payload
        {{"header", "announce_1000"}, {"close 1008"}, true},
        // a header begun in the packet of a whole message
        {{"header", "after_message"}, {"text hi", "close 1008"}, true, {"message hi"}},
        // 2 MiB announced and no payload byte: refused with the header
        {{"header", "too_big"}, {"close 1009"}, false},
        // the same header in the packet of a whole message: that message is handed on
        // first (its answer goes with the refusal's close, as all that waits does)
        {{"header", "too_big_after_message"}, {"close 1009"}, false, {"message hi"}},
    };
    GreetOnConnect();
    EchoMessages();
    server.SetUnfinishedMessageTimeout(std::chrono::milliseconds(300));
    const int port = Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario[0] + " " + c.scenario[1]);
        const std::size_t logged_before = events.Starting("log ").size();
        const std::size_t delivered_before = events.Starting("message ").size();
        PythonClient client(port, c.scenario);
        for (const auto& answer : c.answers) EXPECT_EQ(client.NextLine(std::chrono::seconds(60)), answer);
        client.AllLines();
        ASSERT_TRUE(WaitUntil([&] { return server.Count() == 0; }));
        const auto messages = events.Starting("message ");
        EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<std::ptrdiff_t>(delivered_before),
                                           messages.end()),
                  c.delivered);
        const auto logs = events.Starting("log ");
        const std::vector<std::string> added(logs.begin() + static_cast<std::ptrdiff_t>(logged_before), logs.end());
        if (c.logged) {
            ASSERT_EQ(added.size(), 1u) << ::testing::PrintToString(added);
            EXPECT_TRUE(
                std::regex_match(added[0], std::regex("log Client [0-9A-F]{32} \\(127\\.0\\.0\\.1\\) closed: its "
                                                      "unfinished message got no byte for 300 ms")))
                << added[0];
        } else {
            EXPECT_TRUE(added.empty()) << ::testing::PrintToString(added);
        }
    }
}

TEST_F(ConnectionTest, FramesWrittenTogetherWithTheRequestAreReadFirst) {
    struct Case {
        std::string kind;
        std::vector<std::string> answers;
    };
    const std::vector<Case> cases = {
        {"ping", {"status 101", "text pong"}},
        {"report", {"status 101", "text 102400", "text pong"}},  // 100 KB, more than one read takes
    };
    server.OnMessage = [this](const TWebSocketConnectionPtr& c, const std::string& text) {
        events.Add("message " + std::to_string(text.size()));
        c->WriteData(text == "ping" ? std::string("pong") : std::to_string(text.size()));
    };
    const int port = Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        PythonClient client(port, {"early", c.kind});
        EXPECT_EQ(client.AllLines(), c.answers);
    }
    EXPECT_TRUE(events.Starting("error ").empty()) << ::testing::PrintToString(events.Lines());
}

// Bytes of a begun message keep coming, for longer than the time-out but each
// so far within it that only a fault misses it, on a machine however busy.
TEST_F(ConnectionTest, BegunMessageWhoseBytesKeepComingStaysOpenPastTheTimeOut) {
    constexpr auto kTimeOut = std::chrono::seconds(5);
    GreetOnConnect();
    EchoMessages();
    server.SetUnfinishedMessageTimeout(kTimeOut);
    // Five gaps of a quarter of the time-out.
    PythonClient client(Open(), {"stall", "trickle", "1.25"});
    EXPECT_EQ(client.NextLine(std::chrono::seconds(60)), "text abcdcdcdcdcdef");
    client.AllLines();
    EXPECT_TRUE(events.Starting("log ").empty()) << ::testing::PrintToString(events.Starting("log "));
}

TEST_F(ConnectionTest, InvalidUtf8TextClosesWithCode1007) {
    GreetOnConnect();
    PythonClient client(Open(), {"bad_utf8"});
    EXPECT_EQ(client.NextLine(), "close 1007");
    ASSERT_TRUE(events.WaitFor("disconnect "));
    EXPECT_TRUE(events.Starting("message ").empty());
}

}  // namespace
}  // namespace sorvane::testing
