#include "platform/http_ws_server/http_connection.h"

#include <chrono>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "platform/ascii_text.h"
#include "platform/http_ws_server/http_ws_server.h"
#include "platform/http_ws_server/request_origin.h"
#include "platform/http_ws_server/server_core.h"
#include "platform/http_ws_server/websocket_link.h"

namespace sorvane {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {
// A browser has this long to send a whole request, so idle or trickling
// connections do not stay open forever.
constexpr auto kRequestTimeOut = std::chrono::seconds(60);
constexpr auto kDrainTime = std::chrono::seconds(2);

std::string remote_address(const net::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return ec ? std::string{} : endpoint.address().to_string();
}

bool wants_continue(const THttpRequest& request) {
    return EqualsIgnoringCase(request[http::field::expect], "100-continue");
}
}  // namespace

THTTPConnection::THTTPConnection(TServerCore& core, net::ip::tcp::socket socket)
    : core_(core), stream_(std::move(socket)), remote_ip_(remote_address(stream_.socket())) {}

THTTPConnection::~THTTPConnection() { core_.RemoveConnection(this); }

void THTTPConnection::Start() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
}

void THTTPConnection::Close() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
        self->stream_.close();
    });
}

void THTTPConnection::read_header() {
    parser_.emplace();
    parser_->header_limit(THTTPWSServer::kMaxHeaderBytes);
    parser_->body_limit(THTTPWSServer::kMaxBodyBytes);
    stream_.expires_after(kRequestTimeOut);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                self->on_header(ec);
                            });
}

void THTTPConnection::on_header(boost::system::error_code ec) {
    if (ec == http::error::header_limit) return refuse(431, "Request Header Fields Too Large");
    if (ec == http::error::body_limit) return refuse(413, "Payload Too Large");  // by its Content-Length
    if (ec) return;
    const auto length = parser_->content_length();
    if (length && *length > THTTPWSServer::kMaxBodyBytes) return refuse(413, "Payload Too Large");
    if (!parser_->is_done() && wants_continue(parser_->get())) return send_continue();
    read_body();
}

void THTTPConnection::send_continue() {
    auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                      parser_->get().version());
    http::async_write(stream_, *interim,
                      [self = shared_from_this(), interim](boost::system::error_code ec, std::size_t) {
                          if (!ec) self->read_body();
                      });
}

void THTTPConnection::read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->on_body(ec); });
}

void THTTPConnection::on_body(boost::system::error_code ec) {
    if (ec == http::error::body_limit) return refuse(413, "Payload Too Large");
    if (ec) return;
    THttpRequest request = parser_->release();
    if (beast::websocket::is_upgrade(request)) {
        if (from_foreign_origin(request)) return refuse_websocket(request);
        auto link = std::make_shared<TWebSocketLink>(core_, std::move(stream_), remote_ip_);
        // A client may write its first frames together with its request.
        link->Accept(std::move(request), beast::buffers_to_string(buffer_.data()));
        return;
    }
    stream_.expires_never();  // the handler may take its time
    handle(std::move(request));
}

void THTTPConnection::handle(THttpRequest request) {
    auto self = shared_from_this();
    auto shared_request = std::make_shared<THttpRequest>(std::move(request));
    core_.SubmitRequest([self, shared_request] {
        THttpAnswer answer = ProcessRequest(self->core_.owner(), *shared_request, self->remote_ip_);
        net::post(self->stream_.get_executor(),
                  [self, answer = std::move(answer)]() mutable { self->write(std::move(answer)); });
    });
}

void THTTPConnection::write(THttpAnswer answer) {
    answer_ = std::make_shared<THttpAnswer>(std::move(answer));
    const bool keep_alive = answer_->keep_alive();
    stream_.expires_after(kRequestTimeOut);
    http::async_write(stream_, *answer_,
                      [self = shared_from_this(), keep_alive](boost::system::error_code ec, std::size_t) {
                          self->on_write(ec, keep_alive);
                      });
}

void THTTPConnection::on_write(boost::system::error_code ec, bool keep_alive) {
    answer_.reset();
    if (ec) return;
    if (!keep_alive) return drain();
    read_header();
}

// After the last answer the peer may still be sending (a refused request's
// rest); closing at once would reset the connection and could destroy the
// answer before the peer has read it. So the send side closes first and what
// arrives is read away until the peer closes or a short time has passed.
void THTTPConnection::drain() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTime);
    drain_buffer_.resize(16 * 1024);
    read_away();
}

void THTTPConnection::read_away() {
    stream_.async_read_some(net::buffer(drain_buffer_),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                if (!ec) self->read_away();
                            });
}

bool THTTPConnection::from_foreign_origin(const THttpRequest& request) {
    if (!core_.owner().RefuseForeignOriginWebSockets) return false;
    return IsMarkedCrossSite(request["Sec-Fetch-Site"], request[http::field::origin], request[http::field::host]);
}

void THTTPConnection::refuse_websocket(const THttpRequest& request) {
    TWSConnectionInfo info;
    info.PeerIP = remote_ip_;
    info.ResourceName = std::string(request.target());
    core_.owner().post_event(info, [origin = std::string(request[http::field::origin]),
                                    host = std::string(request[http::field::host])](THTTPWSServer& server,
                                                                                    const TWSConnectionInfo& refused) {
        if (server.OnHandshakeRefused) server.OnHandshakeRefused(refused, origin, host);
    });
    write(BuildServerAnswer(403, "Forbidden", request.version()));
}

void THTTPConnection::refuse(int status, const std::string& text) {
    write(BuildServerAnswer(status, text, parser_->get().version()));
}

}  // namespace sorvane
