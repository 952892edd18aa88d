#pragma once
// A connection speaking the older Hixie-76 draft: 0x00 text 0xFF frames and
// the 0xFF 0x00 closing handshake over a plain socket. The draft has no ping
// frame, so the heartbeat relies on the text the service writes.
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "platform/websocket_server/hixie76_frame_parser.h"
#include "platform/websocket_server/session.h"

namespace sorvane {

class Hixie76Session final : public Session {
public:
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, ConnectionExecutor>;

    Hixie76Session(ServerContext& context, Socket&& socket, std::string ip);

    // own thread: sends the handshake response, opens the connection, then reads,
    // starting with the bytes that came in behind the handshake.
    void Accept(std::string response, std::string early_bytes);

private:
    void StartReading() override;
    void StartWrite(const SharedText& text) override;
    void CloseGracefully(CloseCode code) override;
    void CloseSocket() override;
    void Ping() override {}

    void SendClosingFrame();
    // False when the connection has ended while consuming.
    bool Consume(const char* data, std::size_t size);
    // Once nothing more is read: the text of an unfinished frame goes.
    void DropUnfinished();
    // The text of a message that has had its event goes, buffer and all.
    void ReleaseDelivered(std::string& message);
    std::shared_ptr<Hixie76Session> Self();

    Socket socket_;
    Hixie76FrameParser parser_;
    bool write_in_flight_ = false;
    bool closing_frame_due_ = false;  // own thread: written once the write under way has ended
    std::array<char, 1024> read_buffer_;
};

}  // namespace sorvane
