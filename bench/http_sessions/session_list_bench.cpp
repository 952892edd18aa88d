// What a new session and an ordinary request cost once requests without a
// cookie have filled the session list to its limit: on the list alone, and
// over loopback HTTP against the real server component. The time per new
// session should not grow with the size of the full list.
//
//   session_list_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/http_ws_server/http_ws_server.h"
#include "platform/main_thread_queue.h"

namespace {

using sorvane::THTTPSessionList;
using sorvane::THTTPWSServer;
using sorvane::TMainThreadQueue;

void Fill(THTTPSessionList& sessions, std::size_t count) {
    sessions.SetMaxSessions(count);
    for (std::size_t i = 0; i < count; ++i) sessions.CreateSession("127.0.0.1");
}

// A new session into a list that is full: one other session has to end.
void BM_CreateSessionIntoFullList(benchmark::State& state) {
    THTTPSessionList sessions;
    Fill(sessions, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(sessions.CreateSession("127.0.0.2"));
}
BENCHMARK(BM_CreateSessionIntoFullList)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The look-up that every request with a valid cookie makes.
void BM_FindSessionInFullList(benchmark::State& state) {
    THTTPSessionList sessions;
    Fill(sessions, static_cast<std::size_t>(state.range(0)));
    const auto mine = sessions.CreateSession("127.0.0.1");
    for (auto _ : state) benchmark::DoNotOptimize(sessions.GetSession(mine->SessionID(), "127.0.0.1"));
}
BENCHMARK(BM_FindSessionInFullList)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// One request over a kept-alive loopback connection, the answer read whole.
class KeptAliveClient {
public:
    explicit KeptAliveClient(int port) : stream_(io_) {
        stream_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    }
    void get(const std::string& target, const std::string& cookie) {
        namespace http = boost::beast::http;
        http::request<http::string_body> request(http::verb::get, target, 11);
        request.set(http::field::host, "127.0.0.1");
        if (!cookie.empty())
            request.set(http::field::cookie, std::string(THTTPWSServer::kSessionCookie) + "=" + cookie);
        http::write(stream_, request);
        http::response<http::string_body> answer;
        http::read(stream_, buffer_, answer);
    }

private:
    boost::asio::io_context io_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
};

// Requests without a cookie (GET /favicon.ico from a script) against a full list:
// each one starts a session, so each one ends another.
void BM_CookielessRequestWithFullList(benchmark::State& state) {
    TMainThreadQueue main_queue;  // plain requests post no WebSocket event
    THTTPWSServer server(main_queue);
    server.Port = 0;
    server.SessionState = true;
    server.AutoStartSession = true;
    Fill(server.Sessions(), static_cast<std::size_t>(state.range(0)));
    server.SetActive(true);
    KeptAliveClient client(server.BoundPort());
    for (auto _ : state) client.get("/favicon.ico", {});
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CookielessRequestWithFullList)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
