// Opening and closing the server: events, ports, and closing with many clients.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tests/websocket_server/python_client.h"
#include "tests/websocket_server/server_fixture.h"

namespace sorvane::testing {
namespace {

class LifecycleTest : public ServerFixture {};

TEST_F(LifecycleTest, StartupAndShutdownRunOnTheCallingThread) {
    std::thread::id startup, shutdown;
    server.OnStartup = [&] { startup = std::this_thread::get_id(); };
    server.OnShutdown = [&] { shutdown = std::this_thread::get_id(); };
    Open();
    EXPECT_TRUE(server.Active());
    EXPECT_GT(server.Port(), 0);
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(startup, std::this_thread::get_id());
    EXPECT_EQ(shutdown, std::this_thread::get_id());

    // It opens again after a close, and serves.
    GreetOnConnect();
    PythonClient client(Open(), {"echo"});
    EXPECT_EQ(client.NextLine().rfind("first ", 0), 0u);
}

TEST_F(LifecycleTest, TakenPortThrowsWithTheSystemMessage) {
    const int port = Open();
    TWebSocketServer second;
    second.SetPort(port);
    try {
        second.SetActive(true);
        FAIL() << "opened a taken port";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::address_in_use) << e.what();
    }
    EXPECT_FALSE(second.Active());
}

TEST_F(LifecycleTest, OpeningRaisesTheOpenFileLimit) {
    Open();
    rlimit after{};
    getrlimit(RLIMIT_NOFILE, &after);
    EXPECT_EQ(after.rlim_cur, after.rlim_max);
}

TEST_F(LifecycleTest, PlainHttpRequestOpensNoConnection) {
    const int port = Open();
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)).rfind("HTTP/1.1 400", 0), 0u);
    EXPECT_TRUE(events.Lines().empty());
}

// A close that waited for each client in turn would take many minutes; how
// fast it is on the whole belongs to a benchmark, not to a test that a busy
// machine may slow down.
TEST_F(LifecycleTest, CloseWithThousandsOfClientsEndsEveryOneWithoutWaitingForEachInTurn) {
    constexpr int kClients = 2000;
    std::atomic<int> disconnects{0};
    server.OnConnect = nullptr;
    server.OnDisconnect = [&](const TWebSocketConnectionPtr&, int) { ++disconnects; };
    PythonClient client(Open(), {"hold", std::to_string(kClients), "60"});
    ASSERT_EQ(client.NextLine(std::chrono::seconds(120)), "connected " + std::to_string(kClients));
    ASSERT_TRUE(WaitUntil([&] { return server.Count() == kClients; }));

    const auto start = std::chrono::steady_clock::now();
    server.SetActive(false);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_LT(took, std::chrono::seconds(60))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(disconnects.load(), kClients);
    EXPECT_EQ(server.Count(), 0);
}

TEST_F(LifecycleTest, CloseWhileEventsAreBusyEndsAndReleasesEveryConnectionBeforeItReturns) {
    // Each connect event outlasts both closing waits, as a long report or a
    // full log queue would: the close must wait for them and still end and
    // release every connection while its own parts exist.
    constexpr int kClients = 4;
    std::atomic<int> inside{0};
    std::atomic<int> disconnects{0};
    std::mutex mutex;
    std::vector<std::weak_ptr<TWebSocketConnection>> seen;
    server.OnConnect = [&](const TWebSocketConnectionPtr& c) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(c);
        }
        ++inside;
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        --inside;
    };
    server.OnDisconnect = [&](const TWebSocketConnectionPtr&, int) { ++disconnects; };
    PythonClient client(Open(), {"hold", std::to_string(kClients), "30"});
    ASSERT_TRUE(WaitUntil([&] { return inside == kClients; }));

    server.SetActive(false);

    EXPECT_EQ(inside.load(), 0) << "an event still runs after the close returned";
    EXPECT_EQ(disconnects.load(), kClients);
    EXPECT_EQ(server.Count(), 0);
    std::lock_guard lock(mutex);
    for (const auto& connection : seen) EXPECT_TRUE(connection.expired()) << "a connection outlives the close";
}

}  // namespace
}  // namespace sorvane::testing
