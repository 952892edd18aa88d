// The service module's console steps with the real service behind the console:
// start, login through the user store, stop, and a console whose port is taken.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "tests/http_ws_server/http_test_client.h"
#include "tests/service/module_fixture.h"
#include "webconsole/class_THTTPServer.h"

namespace sorvane {
namespace {

// Runs the console inside the service module from ModuleFixture, so logins are checked by the real
// user store rather than by fake callbacks.
class ConsoleSteps : public testing::ModuleFixture {
protected:
    // A prefix match over the module's log: rfind from position 0 only matches at the very start,
    // so "HTTP: !!! Error Execute:" matches whatever error text follows it.
    bool logged_starting(const std::string& start) const {
        const auto texts = log_texts();
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(start, 0) == 0; });
    }
};

TEST_F(ConsoleSteps, StartServesTheConsoleAndStopEndsIt) {
    auto& module = start();
    auto console = TServiceTestAccess::console_thread(module);
    ASSERT_TRUE(console);
    // The console counts as ready only when it listens on the module's configured web port, not
    // merely once it exists.
    ASSERT_TRUE(testing::wait_until([&] { return console->ListeningPort() == web_port_; }));
    console.reset();
    // The module's level 3 reaches the console, which then logs other methods.
    testing::HttpRequest put;
    put.method = "PUT";
    put.target = "/probe";
    testing::send_request(web_port_, put);
    EXPECT_TRUE(testing::wait_until([&] { return logged("HTTP: CommandOther:[/probe]"); }));

    // admin/admin passes through the user store; the home page's div_table shows the login worked,
    // and its cookie serves the next two requests.
    const auto home = testing::post_form(web_port_, "/", "user=admin&pass=admin");
    EXPECT_NE(home.body.find("div_table"), std::string::npos);
    EXPECT_EQ(testing::get(web_port_, "/users", home.session_cookie()).status, 200);
    testing::post_form(web_port_, "/new", "type=Alarm&title=Probe&message=Text", home.session_cookie());
    EXPECT_EQ(message_ids().size(), 1u);

    stop();
    EXPECT_FALSE(TServiceTestAccess::console_thread(module));
    EXPECT_TRUE(logged("Webconsole Port:" + std::to_string(web_port_)));
    EXPECT_TRUE(logged("HTTP: Login OK user:admin"));
    // After stop nothing listens on the port any more, so the request fails with an exception.
    EXPECT_THROW(testing::get(web_port_, "/"), std::exception);
}

TEST_F(ConsoleSteps, TakenConsolePortLeavesTheClientChannelRunning) {
    namespace net = boost::asio;
    net::io_context io;
    // Holding the web port on every address before start() makes the console's bind fail; the
    // acceptor stays open until the test ends.
    net::ip::tcp::acceptor taken(io, {net::ip::make_address("0.0.0.0"), static_cast<unsigned short>(web_port_)});
    start();
    EXPECT_TRUE(testing::wait_until([&] { return logged_starting("HTTP: !!! Error Execute:"); }));

    namespace beast = boost::beast;
    beast::websocket::stream<beast::tcp_stream> client(io);
    beast::get_lowest_layer(client).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(client).connect(
        {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(socket_port_)});
    client.handshake("127.0.0.1", "/");
    beast::flat_buffer buffer;
    client.read(buffer);
    // Although the console ended, the client channel on its own port still answers a new WebSocket
    // with an empty item list.
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "{\"items\":[]}");
    client.close(beast::websocket::close_code::normal);

    // Stopping a module whose console has already ended must not hang; ten seconds bounds it.
    const auto begin = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

}  // namespace
}  // namespace sorvane
