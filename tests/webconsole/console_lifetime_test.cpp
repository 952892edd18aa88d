// WebSocket events wait on the main thread's queue, run here by the test
// itself; a console freed before they run must not be touched by them.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/main_thread_queue.h"
#include "tests/webconsole/console_fixture.h"

namespace sorvane {
namespace {

// Opens a WebSocket on the path and closes it again.
void open_and_close(int port, const std::string& path) {
    namespace beast = boost::beast;
    boost::asio::io_context io;
    beast::websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(ws).connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws.handshake("127.0.0.1", path);
    ws.close(beast::websocket::close_code::normal);
}

TEST(ConsoleLifetime, EventsRunOnTheMainQueueAndNeverAfterTheConsoleIsFreed) {
    TMainThreadQueue main_queue;
    testing::ConsoleFixture fixture(&main_queue);
    fixture.start(3);
    ASSERT_TRUE(fixture.wait_listening());

    open_and_close(fixture.port, "/");
    std::size_t ran = 0;
    for (int i = 0; i < 6000 && !fixture.logged_starting("Disconnect:["); ++i) {  // 60 s at most
        ran += main_queue.RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(ran, 2u);
    EXPECT_TRUE(fixture.logged("Connect:[127.0.0.1][][/]"));

    open_and_close(fixture.port, "/late");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto lines_before = fixture.log().size();
    fixture.stop();  // the console goes while its events still wait
    main_queue.RunPending();
    EXPECT_EQ(fixture.log().size(), lines_before);
}

// The service stop frees the console on the service thread while the main
// thread works through a backlog of its events: the event that runs then must
// finish against a whole console, and the ones behind it must not run.
TEST(ConsoleLifetime, ConsoleFreedWhileTheMainThreadRunsItsEvents) {
    TMainThreadQueue main_queue;
    std::mutex mutex;
    std::condition_variable changed;
    bool event_running = false;
    testing::ConsoleFixture fixture(&main_queue);
    fixture.on_log = [&](const std::string& line) {
        if (line.rfind("Connect:", 0) != 0) return;
        {
            std::lock_guard lock(mutex);
            if (event_running) return;
            event_running = true;
        }
        changed.notify_all();
        // A slow event, as behind a full log queue; the console goes meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    fixture.start(3);
    ASSERT_TRUE(fixture.wait_listening());
    fixture.messages->Add(std::make_unique<TServerMessageClass>());

    constexpr int kConnects = 20;
    // Another path than "/": its event broadcasts "{}" through the server
    // right after the slow log line.
    for (int i = 0; i < kConnects; ++i) open_and_close(fixture.port, "/x");
    std::thread main_thread([&] { main_queue.RunUntilClosed(); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return event_running; }));
    }
    fixture.stop();
    const auto lines_after_stop = fixture.log().size();
    main_queue.Close();
    main_thread.join();

    EXPECT_EQ(fixture.log().size(), lines_after_stop);
    const auto lines = fixture.log();
    const auto connect_lines = std::count_if(lines.begin(), lines.end(),
                                             [](const std::string& l) { return l.rfind("Connect:", 0) == 0; });
    EXPECT_GE(connect_lines, 1);
    EXPECT_LT(connect_lines, kConnects);  // the backlog behind the running event was dropped
}

// The owner frees the console without ending it first, while its loop runs a
// refresh pass and a browser is connected: the loop and the end step finish
// against a whole console, and the end step still closes the browser.
TEST(ConsoleLifetime, ConsoleFreedWithoutBeingEndedFirst) {
    namespace beast = boost::beast;
    testing::ConsoleFixture fixture;
    fixture.start(5);
    ASSERT_TRUE(fixture.wait_listening());
    auto message = std::make_unique<TServerMessageClass>();
    message->do_refresh = true;
    fixture.messages->Add(std::move(message));

    boost::asio::io_context io;
    beast::websocket::stream<beast::tcp_stream> browser(io);
    beast::get_lowest_layer(browser).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(browser).connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(fixture.port)});
    browser.handshake("127.0.0.1", "/");
    for (int i = 0; i < 1000 && !fixture.logged_starting("Connect:["); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fixture.logged_starting("Connect:["));

    fixture.console.reset();
    beast::flat_buffer buffer;
    beast::error_code error;
    while (!error) browser.read(buffer, error);  // updates, then the close
    EXPECT_NE(error, beast::error::timeout);
    EXPECT_TRUE(fixture.logged("Execute"));
    EXPECT_FALSE(fixture.logged_starting("!!! Error"));
}

}  // namespace
}  // namespace sorvane
