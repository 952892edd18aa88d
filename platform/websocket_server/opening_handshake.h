#pragma once
// A freshly accepted socket until its opening handshake has told which
// protocol it speaks: Hixie-76 when the request carries Sec-WebSocket-Key1 and
// Key2, RFC 6455 otherwise (Beast answers and refuses what is no upgrade).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <string>

#include "platform/websocket_server/closable.h"
#include "platform/websocket_server/server_context.h"
#include "platform/websocket_server/session.h"

namespace sorvane {

class OpeningHandshake final : public Closable, public std::enable_shared_from_this<OpeningHandshake> {
public:
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, ConnectionExecutor>;

    OpeningHandshake(ServerContext& context, Socket&& socket, std::string ip);
    ~OpeningHandshake() override;

    // Any thread: registers the socket and starts reading its request.
    static void Begin(ServerContext& context, Socket&& socket, std::string ip);

    void CloseForShutdown() override { HardClose(); }
    void HardClose() override;

private:
    void Start();
    void OnRequest(const boost::system::error_code& error);
    void ReadHixie76Key();
    void AnswerHixie76();
    void HandOverToRfc6455();
    void CloseNow();

    ServerContext& context_;
    Socket socket_;
    std::string ip_;
    boost::asio::steady_timer timer_;
    boost::beast::flat_buffer buffer_;
    boost::beast::http::request_parser<boost::beast::http::empty_body> parser_;
};

}  // namespace sorvane
