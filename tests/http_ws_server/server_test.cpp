// The component over loopback: request information, answers, limits,
// sessions and the separation of slow handlers from I/O.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/beast/websocket/stream.hpp>

#include "platform/http_ws_server/http_ws_server.h"
#include "platform/http_ws_server/inbound_budget.h"
#include "platform/main_thread_queue.h"
#include "tests/http_ws_server/http_test_client.h"
#include "tests/support/idle_window.h"
#include "tests/support/test_main_thread.h"

namespace sorvane {
namespace {

using testing::get;
using testing::HttpRequest;
using testing::post_form;
using testing::send_request;

// Starts a server on a port the system chooses, with sessions started automatically. The GET
// handler counts each call and copies the request under mutex before passing it to the test's
// handler; other methods are only counted and copied. Tests therefore read get_calls, other_calls
// and last after their answers come back.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 asks the system for a free port; BoundPort gives the one taken once the server is
        // active.
        server.Port = 0;
        server.SessionState = true;
        server.AutoStartSession = true;
        server.OnCommandGet = [this](TRequestInfo& request, TResponseInfo& response) {
            {
                std::lock_guard lock(mutex);
                ++get_calls;
                // last is written on the server's handler thread, so tests read it under the same
                // mutex.
                last = request;
            }
            // Each test sets handler before its first request; while it is empty, the response
            // keeps its defaults.
            if (handler) handler(request, response);
        };
        server.OnCommandOther = [this](TRequestInfo& request, TResponseInfo&) {
            std::lock_guard lock(mutex);
            ++other_calls;
            last = request;
        };
        server.SetActive(true);
        port = server.BoundPort();
        ASSERT_GT(port, 0);
    }

    testing::TestMainThread main_thread;
    // Declared after main_thread, so the server is destroyed first and never outlives the queue it
    // was given.
    THTTPWSServer server{main_thread.queue};
    int port = 0;
    std::mutex mutex;
    int get_calls = 0;
    int other_calls = 0;
    TRequestInfo last;
    std::function<void(TRequestInfo&, TResponseInfo&)> handler;
};

TEST_F(ServerTest, NothingSetGivesTheDefaultAnswer) {
    const auto answer = get(port, "/anything");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<HTML><BODY><B>200 OK</B></BODY></HTML>");
    EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8");
}

TEST_F(ServerTest, MethodsReachTheirHandlers) {
    // GET, POST and HEAD all reach OnCommandGet and the other three reach OnCommandOther; that
    // handler writes nothing into the response, so the default page comes back.
    for (const char* method : {"GET", "POST", "HEAD"}) {
        HttpRequest request;
        request.method = method;
        send_request(port, request);
    }
    for (const char* method : {"PUT", "DELETE", "OPTIONS"}) {
        HttpRequest request;
        request.method = method;
        request.target = "/x";
        EXPECT_EQ(send_request(port, request).body, "<HTML><BODY><B>200 OK</B></BODY></HTML>");
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(get_calls, 3);
    EXPECT_EQ(other_calls, 3);
    EXPECT_EQ(last.Command, "OPTIONS");
}

TEST_F(ServerTest, HeadAnswersHeadersWithoutBody) {
    handler = [](TRequestInfo&, TResponseInfo& response) { response.ContentText = "0123456789"; };
    HttpRequest request;
    request.method = "HEAD";
    const auto answer = send_request(port, request);
    EXPECT_EQ(answer.status, 200);
    // Content-Length gives the length the body would have, 10 here, even though no body is sent.
    EXPECT_EQ(answer.header("content-length"), "10");
    EXPECT_EQ(answer.body, "");
}

TEST_F(ServerTest, RequestInformationKeepsTheRawPathAndDecodesTheRest) {
    HttpRequest request;
    request.method = "POST";
    // The path stays raw in URI and is percent-decoded in Document, where '+' stays a plus; in the
    // query and the form body '+' becomes a space, and %C3%A4 becomes the bytes C3 A4.
    request.target = "/a%20b/C+d?user=q%C3%A4&x=1+2";
    request.content_type = "application/x-www-form-urlencoded; charset=UTF-8";
    request.body = "title=T+1&message=%3Cb%3E";
    send_request(port, request);
    std::lock_guard lock(mutex);
    EXPECT_EQ(last.URI, "/a%20b/C+d");
    EXPECT_EQ(last.Document, "/a b/C+d");
    // Body fields come before query fields in Params.
    const TParamList expected = {{"title", "T 1"}, {"message", "<b>"}, {"user", "q\xC3\xA4"}, {"x", "1 2"}};
    EXPECT_EQ(last.Params, expected);
    EXPECT_EQ(last.Host, "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(last.RemoteIP, "127.0.0.1");
}

TEST_F(ServerTest, BodyOfAnotherTypeGivesNoParams) {
    HttpRequest request;
    request.method = "POST";
    request.target = "/p?a=1";
    // A text/plain body is not parsed, so only the query's field appears.
    request.content_type = "text/plain";
    request.body = "b=2";
    send_request(port, request);
    std::lock_guard lock(mutex);
    const TParamList expected = {{"a", "1"}};
    EXPECT_EQ(last.Params, expected);
}

TEST_F(ServerTest, AnswersTextBytesRedirectAndFailure) {
    handler = [](TRequestInfo& request, TResponseInfo& response) {
        if (request.URI == "/bytes") {
            response.ContentType = "image/png";
            // ContentStream sends the bytes as they are, including a zero byte, and its content
            // type gets no charset, while a ContentText answer gets '; charset=utf-8', as the
            // /text case shows.
            response.ContentStream = std::make_shared<const std::string>(std::string("\x89PNG\0\xff", 6));
        } else if (request.URI == "/go") {
            response.ContentType = "text/html";
            response.Redirect("/");
        } else if (request.URI == "/fail") {
            // An exception thrown by the handler becomes a 500 answer whose body is the
            // exception's message.
            throw std::runtime_error("database is locked");
        } else {
            response.ContentType = "text/css";
            response.ContentText = "body{}";
        }
    };
    const auto bytes = get(port, "/bytes");
    EXPECT_EQ(bytes.body, std::string("\x89PNG\0\xff", 6));
    EXPECT_EQ(bytes.header("content-type"), "image/png");
    const auto text = get(port, "/text");
    EXPECT_EQ(text.header("content-type"), "text/css; charset=utf-8");
    const auto redirect = get(port, "/go");
    EXPECT_EQ(redirect.status, 302);
    EXPECT_EQ(redirect.header("location"), "/");
    const auto failure = get(port, "/fail");
    EXPECT_EQ(failure.status, 500);
    EXPECT_EQ(failure.body, "database is locked");
}

TEST_F(ServerTest, OversizedHeadersAndBodiesAreRefusedBeforeTheHandler) {
    HttpRequest big_header;
    // 70 KiB in a single header field is refused with 431.
    big_header.extra_headers["X-Filler"] = std::string(70 * 1024, 'a');
    EXPECT_EQ(send_request(port, big_header).status, 431);
    HttpRequest big_body;
    big_body.method = "POST";
    big_body.content_type = "application/x-www-form-urlencoded";
    // The 'a=' prefix puts this body two bytes over kMaxBodyBytes, which gives 413; just_fits
    // below is exactly kMaxBodyBytes and passes.
    big_body.body = "a=" + std::string(THTTPWSServer::kMaxBodyBytes, 'b');
    EXPECT_EQ(send_request(port, big_body).status, 413);
    HttpRequest just_fits;
    just_fits.method = "POST";
    just_fits.body = std::string(THTTPWSServer::kMaxBodyBytes, 'b');
    EXPECT_EQ(send_request(port, just_fits).status, 200);
    std::lock_guard lock(mutex);
    // Only just_fits reached the handler; both refused requests were answered before it.
    EXPECT_EQ(get_calls, 1);
}

// Every decoded field costs a list entry however short its text, so a
// request may carry at most 1,000, counted over body and query together;
// beyond that it is refused before any field is decoded or any handler runs.
TEST_F(ServerTest, TooManyFormFieldsAreRefusedBeforeTheHandler) {
    std::vector<std::string> notices;
    server.OnLog = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        notices.push_back(line);
    };
    auto fields = [](std::size_t count) {
        std::string text;
        // Each field ends in '&', so fields(2) is "f0=v&f1=v&", and a count of zero gives an empty
        // body or query.
        for (std::size_t i = 0; i < count; ++i) text += "f" + std::to_string(i) + "=v&";
        return text;
    };
    struct Case {
        std::size_t body_fields;
        std::size_t query_fields;
        const char* content_type;
        int status;
    };
    // The cases sit on either side of 1,000 fields counted over body and query together; the
    // text/plain case shows that a body which is not a form adds nothing to the count.
    const Case cases[] = {
        {1000, 0, "application/x-www-form-urlencoded", 200},
        {999, 1, "application/x-www-form-urlencoded", 200},
        {1001, 0, "application/x-www-form-urlencoded", 413},
        {1000, 1, "application/x-www-form-urlencoded; charset=UTF-8", 413},
        {0, 1001, "", 413},
        {5000, 0, "text/plain", 200},  // not form fields: never decoded
    };
    int handled = 0;
    int refused = 0;
    for (const auto& c : cases) {
        HttpRequest request;
        request.method = "POST";
        // With no query fields the target is "/new?", yet the logged path is still "/new".
        request.target = "/new?" + fields(c.query_fields);
        request.content_type = c.content_type;
        request.body = fields(c.body_fields);
        const auto answer = send_request(port, request);
        EXPECT_EQ(answer.status, c.status) << c.body_fields << " + " << c.query_fields;
        std::lock_guard lock(mutex);
        if (c.status == 200) {
            ++handled;
            // A text/plain body adds no fields, so only the query's count is expected then.
            EXPECT_EQ(last.Params.size(), c.content_type[0] == 't' ? c.query_fields : c.body_fields + c.query_fields);
        } else {
            ++refused;
            EXPECT_EQ(answer.body, "Too many form fields");
            // Each refusal logs exactly one line, so after each case the number of notices equals
            // refused.
            ASSERT_EQ(notices.size(), static_cast<std::size_t>(refused));
            EXPECT_EQ(notices.back(), "Too many form fields:[" + std::to_string(c.body_fields + c.query_fields) +
                                          "] from [127.0.0.1] for [/new]");
        }
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(get_calls, handled);
    // OnLog is cleared before notices, which it captures by reference, goes out of scope.
    server.OnLog = nullptr;
}

TEST_F(ServerTest, SessionCookieIsStartedOnceAndBoundToTheAddress) {
    const auto first = get(port, "/");
    const std::string cookie = first.session_cookie();
    ASSERT_EQ(cookie.size(), 32u);
    const std::string set_cookie = first.header("set-cookie");
    EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);

    const auto again = get(port, "/", cookie);
    EXPECT_EQ(again.header("set-cookie"), "");
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(last.Session);
        EXPECT_EQ(last.Session->SessionID(), cookie);
    }
    const auto elsewhere = get(port, "/", cookie, "127.0.0.2");
    EXPECT_NE(elsewhere.session_cookie(), "");
    EXPECT_NE(elsewhere.session_cookie(), cookie);
    std::lock_guard lock(mutex);
    EXPECT_EQ(last.RemoteIP, "127.0.0.2");
    EXPECT_NE(last.Session->SessionID(), cookie);
}

// The browser withholds the Strict cookie on a request another site started;
// a new cookie in the answer would replace the one it holds.
TEST_F(ServerTest, ARequestFromAnotherSiteStartsNoSession) {
    const std::string cookie = get(port, "/").session_cookie();
    ASSERT_FALSE(cookie.empty());
    // Either marker alone marks the request as cross-site: Sec-Fetch-Site set to cross-site, or an
    // Origin that does not name the Host.
    const std::map<std::string, std::string> markers[] = {
        {{"Sec-Fetch-Site", "cross-site"}},
        {{"Origin", "http://evil.example"}},
    };
    for (const auto& marker : markers) {
        HttpRequest request;
        request.extra_headers = marker;
        const auto answer = send_request(port, request);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("set-cookie"), "") << marker.begin()->first;
        std::lock_guard lock(mutex);
        EXPECT_FALSE(last.Session);
        EXPECT_EQ(last.Origin, marker.count("Origin") ? marker.at("Origin") : "");
        EXPECT_EQ(last.SecFetchSite, marker.count("Sec-Fetch-Site") ? marker.at("Sec-Fetch-Site") : "");
    }
    // With the cookie the browser sent, the request keeps its session.
    HttpRequest marked;
    marked.cookie = cookie;
    marked.extra_headers["Sec-Fetch-Site"] = "cross-site";
    send_request(port, marked);
    std::lock_guard lock(mutex);
    ASSERT_TRUE(last.Session);
    EXPECT_EQ(last.Session->SessionID(), cookie);
}

TEST_F(ServerTest, SlowHandlerHoldsUpNoOtherRequest) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Only /slow waits, for up to 60 seconds, for release; /fast returns at once.
    handler = [released](TRequestInfo& request, TResponseInfo&) {
        if (request.URI == "/slow") released.wait_for(std::chrono::seconds(60));
    };
    // std::async sends /slow on its own thread, so the fast requests below go out while it waits.
    auto slow = std::async(std::launch::async, [this] { return get(port, "/slow"); });
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get(port, "/fast").status, 200);
    // Five fast answers came back while /slow is still pending, so the slow handler held up none
    // of them.
    EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(slow.get().status, 200);
}

TEST_F(ServerTest, DeactivationWaitsForARunningHandler) {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    handler = [&](TRequestInfo&, TResponseInfo&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        finished = true;
    };
    auto pending = std::async(std::launch::async, [this] {
        // The connection may be cut as the server stops, so a failed request is ignored.
        try {
            get(port, "/");
        } catch (...) {
        }
    });
    // Polls for up to 60 seconds until the handler has started, so SetActive(false) below falls
    // inside its 500 ms sleep.
    for (int i = 0; i < 6000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(entered);
    server.SetActive(false);
    // finished being true shows that SetActive(false) returned only after the handler ended;
    // BoundPort reads 0 once the server is inactive.
    EXPECT_TRUE(finished);
    EXPECT_EQ(server.BoundPort(), 0);
    pending.get();
}

TEST(ServerActivation, TakenPortFailsWithTheSystemMessage) {
    testing::TestMainThread main_thread;
    THTTPWSServer first(main_thread.queue);
    first.Port = 0;
    first.SetActive(true);
    THTTPWSServer second(main_thread.queue);
    // The second server asks for the first one's bound port, which is still in use.
    second.Port = first.BoundPort();
    try {
        second.SetActive(true);
        FAIL() << "activation on a taken port succeeded";
    } catch (const std::system_error& e) {
        // The message comes from the system, so the test looks only for "in use" within it.
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(second.Active());
}

}  // namespace
}  // namespace sorvane

namespace sorvane {
namespace {

TEST(ServerWebSocket, PeerThatReadsNothingIsDroppedInsteadOfQueuedForever) {
    namespace beast = boost::beast;
    testing::TestMainThread main_thread;
    THTTPWSServer server(main_thread.queue);
    server.Port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    int connects = 0;
    int disconnects = 0;
    server.OnConnect = [&](const TWSConnectionInfo&) {
        std::lock_guard lock(mutex);
        ++connects;
        changed.notify_all();
    };
    server.OnDisconnect = [&](const TWSConnectionInfo&, int) {
        std::lock_guard lock(mutex);
        ++disconnects;
        changed.notify_all();
    };
    server.SetActive(true);

    boost::asio::io_context io;
    beast::websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.BoundPort())});
    ws.handshake("127.0.0.1", "/");
    {
        std::unique_lock lock(mutex);
        // Waiting for OnConnect makes sure the server has registered the link before Broadcast is
        // called.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return connects == 1; }));
    }
    const std::string text(64 * 1024, 'x');
    // The client never reads, so the sends back up; the test passes only if the server closes the
    // link within 60 seconds and WebSocketCount falls to 0.
    for (int i = 0; i < 500; ++i) server.Broadcast(text);  // about 32 MiB, never read
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return disconnects == 1; }));
    EXPECT_EQ(server.WebSocketCount(), 0u);
}

// A client that writes its first frames in the same write as its request, as
// buffered writers do: the link reads them first.
TEST(ServerWebSocket, FramesWrittenTogetherWithTheRequestAreRead) {
    testing::TestMainThread main_thread;
    THTTPWSServer server(main_thread.queue);
    server.Port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> sizes;
    server.OnMessage = [&](const TWSConnectionInfo&, const std::string& text) {
        std::lock_guard lock(mutex);
        sizes.push_back(text.size());
        changed.notify_all();
    };
    server.SetActive(true);

    // Masked with a key of zeros, which leaves the payload as it is.
    const auto frame = [](const std::string& text) {
        // 0x81 is a final text frame. A length under 126 fits in the second byte beside the mask
        // bit 0x80; up to 65535 takes 126 followed by two big-endian bytes, as the 60 KiB report
        // does.
        std::string bytes = "\x81";
        if (text.size() < 126) {
            bytes += static_cast<char>(0x80 | text.size());
        } else {
            bytes += static_cast<char>(0x80 | 126);
            bytes += static_cast<char>(text.size() >> 8);
            bytes += static_cast<char>(text.size() & 0xFF);
        }
        return bytes + std::string(4, '\0') + text;
    };
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const std::string report(60 * 1024, 'r');  // below the console's message limit
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.BoundPort())});
    // The handshake and both frames go out in one write, so they can reach the server in the same
    // read.
    boost::asio::write(socket, boost::asio::buffer(request + frame(report) + frame("ping")));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return sizes.size() >= 2; }));
        // Both messages arrive whole and in order: 61440 bytes, then 4.
        EXPECT_EQ(sizes, (std::vector<std::size_t>{report.size(), 4}));
    }
    server.SetActive(false);
}

// The main thread's queue, run only when the test says so: what a link may
// hand it while nobody runs it is all that waits.
TEST(ServerWebSocket, FloodingPeerIsHeldWhileItsEventsWait) {
    namespace beast = boost::beast;
    TMainThreadQueue main_queue;
    THTTPWSServer server(main_queue);
    server.Port = 0;
    std::size_t messages = 0;  // only the test thread runs events
    std::size_t bytes = 0;
    server.OnMessage = [&](const TWSConnectionInfo&, const std::string& text) {
        ++messages;
        bytes += text.size();
    };
    server.SetActive(true);

    constexpr std::size_t kFrames = 200;  // 12.5 MiB, far more than the socket buffers hold
    const std::string frame(64 * 1024, 'f');
    boost::asio::io_context io;
    beast::websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.BoundPort())});
    ws.handshake("127.0.0.1", "/");
    std::atomic<std::size_t> sent{0};
    std::thread sender([&] {
        boost::system::error_code ec;
        for (std::size_t i = 0; i < kFrames && !ec; ++i) {
            ws.write(boost::asio::buffer(frame), ec);
            if (!ec) ++sent;
        }
    });

    // Nobody runs the events: the link stops after a few and the sender stalls
    // once the socket buffers are full. A link without its bound would read on
    // and let the sender finish. Whatever has come by then is counted, however
    // slow the machine; that events arrive at all is shown below.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop stops once a one-second wait brings no newly written frame, or after 60 seconds.
    for (std::size_t seen = sent.load(); std::chrono::steady_clock::now() < give_up && seen < kFrames;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::size_t now_sent = sent.load();
        if (now_sent == seen) break;
        seen = now_sent;
    }
    // Runs whatever waits in the queue; the count returned starts the record of the largest batch,
    // and messages cannot exceed what the link let through.
    std::size_t most_waiting = main_queue.RunPending();
    EXPECT_LE(messages, TInboundBudget::kMaxEvents);
    EXPECT_LT(sent.load(), kFrames);

    // Running them lets it read on, a few at a time, until every frame is in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (messages < kFrames && std::chrono::steady_clock::now() < deadline) {
        // Each round runs what has piled up, and most_waiting keeps the largest batch any round
        // ran.
        most_waiting = std::max(most_waiting, main_queue.RunPending());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (messages < kFrames) server.SetActive(false);  // frees a sender that would wait for ever
    sender.join();
    EXPECT_EQ(messages, kFrames);
    EXPECT_EQ(bytes, kFrames * frame.size());
    EXPECT_LE(most_waiting, TInboundBudget::kMaxEvents + 1);  // the connect event came first
    ws.close(beast::websocket::close_code::normal);
    server.SetActive(false);
}

}  // namespace
}  // namespace sorvane

namespace sorvane {
namespace {

namespace beast = boost::beast;
using testing::open_websocket;

// Polls WebSocketCount every 10 ms for about 10 seconds, since links opened or closed reach the
// count only once the server has handled them.
bool wait_for_websockets(const THTTPWSServer& server, std::size_t count) {
    for (int i = 0; i < 1000; ++i) {
        if (server.WebSocketCount() == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class SessionHoldTest : public ServerTest {
protected:
    // Sessions time out after 400 ms of idleness; a 700 ms wait puts an idle session surely past
    // that.
    static constexpr auto kTimeOut = std::chrono::milliseconds(400);
    static constexpr auto kPastTimeOut = std::chrono::milliseconds(700);

    void SetUp() override {
        ServerTest::SetUp();
        server.Sessions().SetTimeOut(kTimeOut);
        handler = [this](TRequestInfo& request, TResponseInfo&) {
            // Only /login marks its session as logged in; a request to "/" leaves the session
            // anonymous.
            if (request.URI == "/login") server.Sessions().MarkLoggedIn(request.Session);
        };
    }
    // A session counts as alive while GetSession still finds it for the cookie from 127.0.0.1.
    bool alive(const std::string& cookie) { return server.Sessions().GetSession(cookie, "127.0.0.1") != nullptr; }

    boost::asio::io_context io;
};

// A round in which the machine stalled longer than the time-out where the
// session must stay proves nothing and is played again (see idle_window.h).
TEST_F(SessionHoldTest, OpenWebSocketOfALoggedInSessionKeepsItUntilTheLastCloses) {
    EXPECT_TRUE(testing::UntilConclusive([&](bool& conclusive) {
        ASSERT_TRUE(wait_for_websockets(server, 0));  // those of a round played before have gone
        testing::IdleWindow logged_in;
        const std::string held = logged_in.Around([&] { return get(port, "/login").session_cookie(); });
        auto first = open_websocket(io, port, held);
        // If the login did not surely finish within the time-out, this round can prove nothing; it
        // returns, and UntilConclusive plays it again.
        if (!(conclusive = logged_in.SurelyUnder(kTimeOut))) return;
        const std::string anonymous = get(port, "/").session_cookie();
        const std::string foreign = get(port, "/login").session_cookie();
        auto second = open_websocket(io, port, held);
        auto of_anonymous = open_websocket(io, port, anonymous);
        auto from_elsewhere = open_websocket(io, port, foreign, "127.0.0.2");
        ASSERT_TRUE(wait_for_websockets(server, 4));
        std::this_thread::sleep_for(kPastTimeOut);
        EXPECT_FALSE(alive(anonymous));
        EXPECT_FALSE(alive(foreign));
        first->close(beast::websocket::close_code::normal);
        ASSERT_TRUE(wait_for_websockets(server, 3));
        // With the second link still open, held outlives this wait as well.
        std::this_thread::sleep_for(kPastTimeOut);
        testing::IdleWindow last_closed;
        last_closed.Around([&] { second->close(beast::websocket::close_code::normal); });
        ASSERT_TRUE(wait_for_websockets(server, 2));
        const bool still_alive = alive(held);  // idle since the last close only
        // If closing took longer than the time-out, still_alive could be false only because of the
        // stall, so the round is not conclusive.
        if (!(conclusive = last_closed.SurelyUnder(kTimeOut))) return;
        EXPECT_TRUE(still_alive);
        std::this_thread::sleep_for(kPastTimeOut);
        // With no link left, held now runs out like any idle session.
        EXPECT_FALSE(alive(held));
        of_anonymous->close(beast::websocket::close_code::normal);
        from_elsewhere->close(beast::websocket::close_code::normal);
        ASSERT_TRUE(wait_for_websockets(server, 0));
    })) << "the machine stalled in every round";
}

TEST_F(SessionHoldTest, LogoutWhileTheWebSocketIsOpenStillEndsTheSession) {
    const std::string cookie = get(port, "/login").session_cookie();
    auto ws = open_websocket(io, port, cookie);
    ASSERT_TRUE(wait_for_websockets(server, 1));
    // EndSession removes the session at once, even with a link open; closing the link does not
    // bring it back, and the old cookie then starts a new session.
    server.Sessions().EndSession(cookie);
    EXPECT_FALSE(alive(cookie));
    ws->close(beast::websocket::close_code::normal);
    ASSERT_TRUE(wait_for_websockets(server, 0));
    EXPECT_FALSE(alive(cookie));
    EXPECT_NE(get(port, "/", cookie).session_cookie(), "");
}

}  // namespace
}  // namespace sorvane
