#include "platform/websocket_server/hixie76_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

namespace sorvane {

namespace asio = boost::asio;

namespace {
constexpr char kFrameStart[1] = {'\x00'};
constexpr char kFrameEnd[1] = {'\xFF'};
constexpr char kClosingFrame[2] = {'\xFF', '\x00'};
}  // namespace

Hixie76Session::Hixie76Session(ServerContext& context, Socket&& socket, std::string ip)
    : Session(context, socket.get_executor(), std::move(ip)),
      socket_(std::move(socket)),
      parser_(context.limits.max_message) {
    KnowSocket(socket_.native_handle());
}

std::shared_ptr<Hixie76Session> Hixie76Session::Self() {
    return std::static_pointer_cast<Hixie76Session>(shared_from_this());
}

void Hixie76Session::Accept(std::string response, std::string early_bytes) {
    auto held = std::make_shared<std::string>(std::move(response));
    asio::async_write(socket_, asio::buffer(*held),
                      [self = Self(), held, early = std::move(early_bytes)](const boost::system::error_code& error,
                                                                            std::size_t) {
                          if (error) return self->CloseSocket();
                          if (!self->Open()) return;
                          if (self->Consume(early.data(), early.size())) self->StartReading();
                      });
}

void Hixie76Session::StartReading() {
    socket_.async_read_some(asio::buffer(read_buffer_),
                            [self = Self()](const boost::system::error_code& error, std::size_t size) {
                                if (error) return self->Ended(CloseCode::abnormal, error);
                                if (self->Consume(self->read_buffer_.data(), size)) self->StartReading();
                            });
}

bool Hixie76Session::Consume(const char* data, std::size_t size) {
    std::string message;
    while (size > 0 && !Finished()) {
        std::size_t used = 0;
        const auto event = parser_.Feed(data, size, used, message);
        data += used;
        size -= used;
        switch (event) {
            case Hixie76FrameParser::Event::need_more: break;
            case Hixie76FrameParser::Event::message:
                Deliver(std::move(message));
                message.clear();
                break;
            case Hixie76FrameParser::Event::closing:
                SendClosingFrame();
                Ended(CloseCode::normal, {});
                break;
            case Hixie76FrameParser::Event::too_big: FailConnection("message too big", CloseCode::too_big); break;
            case Hixie76FrameParser::Event::bad_frame: FailConnection("bad frame", CloseCode::protocol_error); break;
        }
    }
    if (Finished()) return false;
    if (parser_.InMessage()) {
        MessageUnfinished();
    } else {
        MessageDone();
    }
    return true;
}

void Hixie76Session::StartWrite(const SharedText& text) {
    write_in_flight_ = true;
    const std::array<asio::const_buffer, 3> frame = {asio::buffer(kFrameStart), asio::buffer(*text),
                                                     asio::buffer(kFrameEnd)};
    asio::async_write(socket_, frame, [self = Self(), text](const boost::system::error_code& error, std::size_t) {
        self->write_in_flight_ = false;
        self->Written(error);
    });
}

void Hixie76Session::CloseGracefully(CloseCode) {
    SendClosingFrame();
    CloseSocket();
}

void Hixie76Session::SendClosingFrame() {
    // Only when it cannot land inside another frame and the socket takes it at
    // once: closing never waits on the peer.
    if (write_in_flight_) return;
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    socket_.write_some(asio::buffer(kClosingFrame), ignored);
}

void Hixie76Session::CloseSocket() {
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace sorvane
