/*
 * Reads the HTTP upgrade request of a new socket under a time-out, then picks the protocol and
 * hands the socket on. For Hixie-76 it also collects the eight key bytes that follow the headers,
 * computes the answer and starts a Hixie76Session with the response and any surplus bytes.
 * Otherwise an Rfc6455Session receives the parsed request and every buffered byte. While it runs,
 * the handshake is registered in the context's socket set so that shutdown can close it, and its
 * destructor removes it again.
 */
#include "platform/websocket_server/opening_handshake.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/websocket_server/hixie76_handshake.h"
#include "platform/websocket_server/hixie76_session.h"
#include "platform/websocket_server/rfc6455_session.h"

namespace sorvane {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {
constexpr std::uint32_t kMaxRequestHeader = 8 * 1024;
}  // namespace

OpeningHandshake::OpeningHandshake(ServerContext& context, Socket&& socket, std::string ip)
    : context_(context), socket_(std::move(socket)), ip_(std::move(ip)), timer_(socket_.get_executor()) {
    // Headers longer than the limit fail the read, and OnRequest then closes the socket.
    parser_.header_limit(kMaxRequestHeader);
}

// Runs once the last handler holding the handshake is gone, after any hand-over to a session.
OpeningHandshake::~OpeningHandshake() { context_.sockets.Remove(this); }

void OpeningHandshake::Begin(ServerContext& context, Socket&& socket, std::string ip) {
    auto handshake = std::make_shared<OpeningHandshake>(context, std::move(socket), std::move(ip));
    context.sockets.Add(handshake);
    // Start is posted to the socket's own thread, since Begin may be called from elsewhere.
    asio::post(handshake->socket_.get_executor(), [handshake] { handshake->Start(); });
}

void OpeningHandshake::Start() {
    // A socket that never completes its request must not stay forever.
    timer_.expires_after(context_.limits.opening_timeout);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        // Only an expiry closes the socket; a cancel from a hand-over or from CloseNow arrives as
        // an error and does nothing.
        if (!error) self->CloseNow();
    });
    http::async_read(socket_, buffer_, parser_,
                     [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                         self->OnRequest(error);
                     });
}

void OpeningHandshake::HardClose() {
    // Posted so that the close runs on the socket's thread and never alongside its handlers.
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
}

void OpeningHandshake::CloseNow() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
}

void OpeningHandshake::OnRequest(const boost::system::error_code& error) {
    // is_open catches a socket that the timer closed while the read was finishing.
    if (error || !socket_.is_open()) return CloseNow();
    const auto& request = parser_.get();
    const bool hixie76 = request.count("Sec-WebSocket-Key1") > 0 && request.count("Sec-WebSocket-Key2") > 0;
    if (hixie76) return ReadHixie76Key();
    HandOverToRfc6455();
}

void OpeningHandshake::ReadHixie76Key() {
    // The eight key bytes follow the headers without a length; some may be in already.
    if (buffer_.size() >= kHixie76KeyBytes) return AnswerHixie76();
    // Asks for no more than the bytes still missing, so any bytes beyond the key can only be ones
    // the header read had already buffered.
    socket_.async_read_some(buffer_.prepare(kHixie76KeyBytes - buffer_.size()),
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t size) {
                                if (error || !self->socket_.is_open()) return self->CloseNow();
                                self->buffer_.commit(size);
                                self->ReadHixie76Key();
                            });
}

void OpeningHandshake::AnswerHixie76() {
    timer_.cancel();
    // received holds the key bytes first, then any frames the client sent behind them; that
    // remainder becomes the session's early bytes.
    const std::string received = boost::beast::buffers_to_string(buffer_.data());
    const auto& request = parser_.get();
    const auto answer = Hixie76Answer(request["Sec-WebSocket-Key1"], request["Sec-WebSocket-Key2"],
                                      std::string_view(received).substr(0, kHixie76KeyBytes));
    // A malformed key closes the socket without sending any response.
    if (!answer) return CloseNow();

    Hixie76Request fields;
    fields.host = std::string(request[http::field::host]);
    fields.resource = std::string(request.target());
    fields.origin = std::string(request[http::field::origin]);
    fields.protocol = std::string(request[http::field::sec_websocket_protocol]);

    // socket_ and ip_ move into the session, and the session is registered before the handshake's
    // own registration is removed.
    auto session = std::make_shared<Hixie76Session>(context_, std::move(socket_), std::move(ip_));
    context_.sockets.Add(session);
    session->Accept(Hixie76Response(fields, *answer), received.substr(kHixie76KeyBytes));
}

void OpeningHandshake::HandOverToRfc6455() {
    timer_.cancel();
    auto session = std::make_shared<Rfc6455Session>(context_, std::move(socket_), std::move(ip_));
    context_.sockets.Add(session);
    // A client may write its first frames together with its request.
    session->Accept(parser_.release(), boost::beast::buffers_to_string(buffer_.data()));
}

}  // namespace sorvane
