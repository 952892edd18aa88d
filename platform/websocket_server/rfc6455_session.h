#pragma once
// A connection speaking RFC 6455, through Boost.Beast.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/early_bytes_stream.h"
#include "platform/websocket_server/rfc6455_frame_progress.h"
#include "platform/websocket_server/session.h"

namespace sorvane {

class Rfc6455Session final : public Session, private BytesWatcher {
public:
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, ConnectionExecutor>;
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;

    Rfc6455Session(ServerContext& context, Socket&& socket, std::string ip);

    // own thread: answers the upgrade request (or refuses it) and opens the
    // connection, which reads first the bytes that came in behind the request.
    void Accept(Request&& request, std::string early_bytes);

private:
    void StartReading() override;
    void StartWrite(const SharedText& text) override;
    void CloseGracefully(CloseCode code) override;
    void CloseSocket() override;
    void Ping() override;

    void OnRead(const boost::system::error_code& error);
    void TakeMessage();
    // own thread: bytes have come in, before the WebSocket stream has looked at them.
    void BytesArrived(const char* data, std::size_t size) override;
    // own thread, with no read under way: the read buffer goes, and with it
    // whatever it held unfinished.
    void DropReadBuffer();
    std::shared_ptr<Rfc6455Session> Self();

    // Without permessage-deflate support, which this server never offers.
    boost::beast::websocket::stream<EarlyBytesStream<Socket>, false> ws_;
    Rfc6455FrameProgress progress_;
    boost::beast::flat_buffer buffer_;
    bool ping_pending_ = false;
    bool accepted_ = false;  // own thread: the opening handshake has completed
};

}  // namespace sorvane
