#include "platform/http_ws_server/http_connection.h"

#include <chrono>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "platform/ascii_text.h"
#include "platform/http_ws_server/http_ws_server.h"
#include "platform/http_ws_server/request_origin.h"
#include "platform/http_ws_server/server_core.h"
#include "platform/http_ws_server/websocket_link.h"
#include "platform/input_budget.h"

namespace sorvane {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {
// A browser has this long to send a whole request, so idle or trickling
// connections do not stay open forever.
constexpr auto kRequestTimeOut = std::chrono::seconds(60);
constexpr auto kDrainTime = std::chrono::seconds(2);
// The most one read takes in, as Beast's own request reads do.
constexpr std::size_t kReadPart = 64 * 1024;
// What one header field costs beyond its text: its node in the field list
// and the allocator's header.
constexpr std::size_t kCostPerField = 96;

std::string remote_address(const net::ip::tcp::socket& socket) {
    boost::system::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return ec ? std::string{} : endpoint.address().to_string();
}

std::size_t head_cost(const THttpRequest& request) {
    std::size_t cost = request.method_string().size() + request.target().size();
    for (const auto& field : request) cost += field.name_string().size() + field.value().size() + kCostPerField;
    return cost;
}

bool wants_continue(const THttpRequest& request) {
    return EqualsIgnoringCase(request[http::field::expect], "100-continue");
}
}  // namespace

THTTPConnection::THTTPConnection(TServerCore& core, net::ip::tcp::socket socket)
    : core_(core),
      strand_(socket.get_executor()),
      stream_(std::move(socket)),
      held_input_(TInputBudget::Process()),
      remote_ip_(remote_address(stream_.socket())) {}

THTTPConnection::~THTTPConnection() { core_.RemoveConnection(this); }

void THTTPConnection::Start() {
    net::post(strand_, [self = shared_from_this()] { self->read_request(); });
}

void THTTPConnection::Close() {
    net::post(strand_, [self = shared_from_this()] {
        if (self->upgraded_) return;  // the link closes on its own
        boost::system::error_code ignored;
        self->stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
        self->stream_.close();
    });
}

void THTTPConnection::CloseOverInputBudget(THeldInput::InputId input) {
    if (!held_input_.Drop(input)) return;
    net::post(strand_, [self = shared_from_this(), input] {
        if (!self->reading_request_ || self->held_input_.Current() != input) return;
        self->over_input_budget_ = true;
        self->stream_.cancel();  // the read under way ends, and with it the request
    });
}

void THTTPConnection::read_request() {
    parser_.emplace();
    parser_->header_limit(THTTPWSServer::kMaxHeaderBytes);
    parser_->body_limit(THTTPWSServer::kMaxBodyBytes);
    reading_request_ = true;
    header_checked_ = false;
    head_cost_ = 0;
    stream_.expires_after(kRequestTimeOut);
    advance();  // a request sent behind the last one may be here already
}

void THTTPConnection::read_more() {
    stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, kReadPart)),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t size) {
                                self->on_read(ec, size);
                            });
}

void THTTPConnection::on_read(boost::system::error_code ec, std::size_t size) {
    buffer_.commit(size);
    if (over_input_budget_) return refuse_over_input_budget();
    if (ec) return end_input();  // timed out, ended or reset: it goes without an answer
    advance();
}

// Takes what has arrived as far as it goes, then reads on.
void THTTPConnection::advance() {
    boost::system::error_code ec;
    parse_buffered(ec);
    if (ec == http::error::header_limit) return refuse(431, "Request Header Fields Too Large");
    if (ec == http::error::body_limit) return refuse(413, "Payload Too Large");  // by its Content-Length
    if (ec) return end_input();
    if (parser_->is_header_done() && !header_checked_) return on_header();
    if (parser_->is_done()) return on_request();
    count_input();
    read_more();
}

// Stops once the head is whole, so that it is checked before any of the body is taken.
void THTTPConnection::parse_buffered(boost::system::error_code& ec) {
    while (buffer_.size() > 0 && !parser_->is_done()) {
        const bool had_header = parser_->is_header_done();
        const std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == http::error::need_more) {
            ec = {};
            return;
        }
        if (ec || used == 0 || (!had_header && parser_->is_header_done())) return;
    }
}

void THTTPConnection::on_header() {
    header_checked_ = true;
    head_cost_ = head_cost(parser_->get());
    const auto length = parser_->content_length();
    if (length && *length > THTTPWSServer::kMaxBodyBytes) return refuse(413, "Payload Too Large");
    if (!parser_->is_done() && wants_continue(parser_->get())) return send_continue();
    advance();
}

void THTTPConnection::send_continue() {
    count_input();
    auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                      parser_->get().version());
    http::async_write(stream_, *interim,
                      [self = shared_from_this(), interim](boost::system::error_code ec, std::size_t) {
                          if (self->over_input_budget_) return self->refuse_over_input_budget();
                          if (ec) return self->end_input();
                          self->advance();
                      });
}

void THTTPConnection::on_request() {
    reading_request_ = false;
    THttpRequest request = parser_->release();
    parser_.reset();
    // A connection that lives on keeps no capacity for a request it has had.
    buffer_.shrink_to_fit();
    held_input_.Next();
    if (beast::websocket::is_upgrade(request)) {
        if (from_foreign_origin(request)) return refuse_websocket(request);
        upgraded_ = true;
        auto link = std::make_shared<TWebSocketLink>(core_, std::move(stream_), remote_ip_);
        // A client may write its first frames together with its request.
        link->Accept(std::move(request), beast::buffers_to_string(buffer_.data()));
        return;
    }
    stream_.expires_never();  // the handler may take its time
    handle(std::move(request));
}

// The allocated size of the buffers, not only the bytes that came: a body
// announced by its Content-Length is taken in full at once.
std::size_t THTTPConnection::input_cost() const {
    std::size_t cost = buffer_.capacity() + head_cost_;
    if (parser_) cost += parser_->get().body().capacity();
    return cost;
}

void THTTPConnection::count_input() { held_input_.Set(input_cost()); }

// The request ends unfinished: what it held goes now, not once the last
// handler lets go of the connection, and goes back to the system.
void THTTPConnection::end_input() {
    reading_request_ = false;
    const std::size_t freed = input_cost();
    parser_.reset();
    buffer_ = beast::flat_buffer{};
    head_cost_ = 0;
    held_input_.Next();
    TInputBudget::GiveBack(freed);
}

void THTTPConnection::refuse_over_input_budget() {
    if (parser_ && parser_->is_header_done()) return refuse(413, "Payload Too Large");
    refuse(431, "Request Header Fields Too Large");
}

void THTTPConnection::handle(THttpRequest request) {
    auto self = shared_from_this();
    auto shared_request = std::make_shared<THttpRequest>(std::move(request));
    core_.SubmitRequest([self, shared_request] {
        THttpAnswer answer = ProcessRequest(self->core_.owner(), *shared_request, self->remote_ip_);
        net::post(self->strand_, [self, answer = std::move(answer)]() mutable { self->write(std::move(answer)); });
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
    read_request();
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
    const unsigned version = parser_->get().version();
    end_input();
    write(BuildServerAnswer(status, text, version));
}

}  // namespace sorvane
