// The heartbeat event on its own thread, with and without the Handled flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "platform/date_time.h"
#include "tests/websocket_server/python_client.h"
#include "tests/websocket_server/server_fixture.h"

namespace sorvane::testing {
namespace {

// What the heartbeat handler does on each call, one behaviour per test case.
enum class Beat { write_text_and_handle, leave_to_component, throw_error };

struct HeartbeatCase {
    const char* name;
    Beat beat;
    bool expect_text;
    bool expect_ping_frame;
    bool expect_closed;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const HeartbeatCase& c, std::ostream* os) { *os << c.name; }

class HeartbeatTest : public ServerFixture, public ::testing::WithParamInterface<HeartbeatCase> {};

TEST_P(HeartbeatTest, RunsEveryIntervalOffThePool) {
    const HeartbeatCase& c = GetParam();
    GreetOnConnect();
    std::mutex mutex;
    std::vector<std::thread::id> beat_threads;
    // The handler is called from the heartbeat thread, so its thread ids are appended under the
    // mutex that the test thread locks later.
    server.OnBeforeHeartBeat = [&](const TWebSocketConnectionPtr& connection, bool& handled) {
        {
            std::lock_guard lock(mutex);
            beat_threads.push_back(std::this_thread::get_id());
        }
        // Each call starts with handled false, so the handler decides each beat afresh.
        EXPECT_FALSE(handled);
        switch (c.beat) {
            case Beat::write_text_and_handle:
                connection->WriteData(std::string("ping"));
                // Recording the ping and setting handled stops the server sending its own ping
                // frame, as this case expects no ping lines.
                connection->SetLastPing(Now());
                handled = true;
                break;
            case Beat::leave_to_component: break;
            // A throwing handler is expected to produce an "exception beat failed" event and then
            // the connection's disconnect.
            case Beat::throw_error: throw std::runtime_error("beat failed");
        }
    };
    // A 150 ms interval against a 1.5 s watch allows about ten beats, so requiring at least three
    // leaves margin on a slow machine.
    server.SetHeartBeatInterval(std::chrono::milliseconds(150));
    PythonClient client(Open(), {"watch", "1.5"});
    const auto lines = client.AllLines();

    const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    const auto texts = count("text ping");
    const auto pings = count("ping");
    // A kind of output the case does not expect must not appear at all, while the expected kind
    // needs three or more.
    EXPECT_TRUE(c.expect_text ? texts >= 3 : texts == 0) << ::testing::PrintToString(lines);
    EXPECT_TRUE(c.expect_ping_frame ? pings >= 3 : pings == 0) << ::testing::PrintToString(lines);
    if (c.expect_closed) {
        ASSERT_FALSE(lines.empty());
        // The client's last line either reports the end of the stream or starts with "close".
        EXPECT_TRUE(lines.back() == "ended" || lines.back().rfind("close", 0) == 0) << lines.back();
        EXPECT_TRUE(events.WaitFor("exception beat failed"));
        EXPECT_TRUE(events.WaitFor("disconnect "));
    }
    // Stopping the server first means no further beat appends to beat_threads while it is
    // inspected.
    server.SetActive(false);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(beat_threads.empty());
    // One thread of its own, the same every time.
    EXPECT_TRUE(std::all_of(beat_threads.begin(), beat_threads.end(),
                            [&](std::thread::id id) { return id == beat_threads[0]; }));
    // The heartbeat thread is never the test's own thread.
    EXPECT_NE(beat_threads[0], std::this_thread::get_id());
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Handled, HeartbeatTest,
    ::testing::Values(HeartbeatCase{"HandlerWritesText", Beat::write_text_and_handle, true, false, false},
                      HeartbeatCase{"ComponentSendsPingFrame", Beat::leave_to_component, false, true, false},
                      HeartbeatCase{"HandlerErrorClosesConnection", Beat::throw_error, false, false, true}),
    [](const ::testing::TestParamInfo<HeartbeatCase>& info) { return info.param.name; });

}  // namespace
}  // namespace sorvane::testing
