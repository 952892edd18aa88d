/*
 * Runs one accepted Hixie-76 connection on its pool thread. Accept writes the handshake response,
 * opens the session and feeds any bytes that arrived behind the handshake before the read loop
 * starts. Each read passes through the frame parser in Consume, which turns parser events into
 * deliveries, closes or failures and reports to the base session how much unfinished input it
 * holds. Writes wrap each text in a start byte and an end byte. A graceful close waits for the
 * write under way, then sends the closing frame and shuts the socket.
 */
#include "platform/websocket_server/hixie76_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <utility>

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
    // Takes the descriptor from socket_, because the constructor's parameter has already been
    // moved from by this point.
    KnowSocket(socket_.native_handle());
}

std::shared_ptr<Hixie76Session> Hixie76Session::Self() {
    return std::static_pointer_cast<Hixie76Session>(shared_from_this());
}

void Hixie76Session::Accept(std::string response, std::string early_bytes) {
    // The response lives in a shared string that the handler captures, so the buffer outlives the
    // asynchronous write.
    auto held = std::make_shared<std::string>(std::move(response));
    asio::async_write(socket_, asio::buffer(*held),
                      [self = Self(), held, early = std::move(early_bytes)](const boost::system::error_code& error,
                                                                            std::size_t) {
                          if (error) return self->CloseSocket();
                          // When Open fails, nothing is read, and that includes the early bytes.
                          if (!self->Open()) return;
                          // Early bytes are consumed before the first read, so frames the client
                          // sent together with its handshake keep their order.
                          if (self->Consume(early.data(), early.size())) self->StartReading();
                      });
}

void Hixie76Session::StartReading() {
    socket_.async_read_some(asio::buffer(read_buffer_),
                            [self = Self()](const boost::system::error_code& error, std::size_t size) {
                                if (error) {
                                    // On a read error, the parser's partial text is released from
                                    // the input accounting before the session ends as abnormal.
                                    self->DropUnfinished();
                                    return self->Ended(CloseCode::abnormal, error);
                                }
                                if (self->Consume(self->read_buffer_.data(), size)) self->StartReading();
                            });
}

bool Hixie76Session::Consume(const char* data, std::size_t size) {
    std::string message;
    // One read can hold several frames; each Feed reports through used how far it got. Once an
    // event has finished the session, the remaining bytes are ignored.
    while (size > 0 && !Finished()) {
        std::size_t used = 0;
        const auto event = parser_.Feed(data, size, used, message);
        data += used;
        size -= used;
        switch (event) {
            case Hixie76FrameParser::Event::need_more: break;
            case Hixie76FrameParser::Event::message:
                Deliver(std::move(message));
                // The message string is reused for the next frame, so its capacity is reported as
                // released and the string is reset here.
                ReleaseDelivered(message);
                break;
            case Hixie76FrameParser::Event::closing: ClosedByPeer(); break;
            case Hixie76FrameParser::Event::too_big: RefuseTooBig(); break;
            case Hixie76FrameParser::Event::bad_frame: FailConnection("bad frame", CloseCode::protocol_error); break;
        }
    }
    if (Finished()) {
        DropUnfinished();
        return false;
    }
    // Held input is reported once per batch: a frame caught midway keeps the parser's buffered
    // bytes counted; otherwise nothing is held.
    if (parser_.InMessage()) {
        MessageUnfinished();
        HoldInput(parser_.BufferBytes());
    } else {
        MessageDone();
        HoldInput(0);
    }
    return true;
}

void Hixie76Session::DropUnfinished() { InputReleased(parser_.DropText()); }

void Hixie76Session::ReleaseDelivered(std::string& message) {
    const std::size_t freed = message.capacity();
    // Capacity is what was counted, and assigning a fresh string gives that buffer back.
    message = std::string();
    InputReleased(freed);
}

void Hixie76Session::StartWrite(const SharedText& text) {
    write_in_flight_ = true;
    // A single async_write sends the start byte, the text and the end byte from three buffers
    // without copying the text; capturing text keeps it alive until completion.
    const std::array<asio::const_buffer, 3> frame = {asio::buffer(kFrameStart), asio::buffer(*text),
                                                     asio::buffer(kFrameEnd)};
    asio::async_write(socket_, frame, [self = Self(), text](const boost::system::error_code& error, std::size_t) {
        self->write_in_flight_ = false;
        self->Written(error);
        // A close requested during this write sends its closing frame only now, so the closing
        // frame never lands inside a text frame; exchange also clears the flag.
        if (std::exchange(self->closing_frame_due_, false)) self->SendClosingFrame();
    });
}

// Every text goes out as one whole frame: the write under way ends before the
// closing frame goes, and then the socket. A peer that does not read holds
// the close no longer than the closing time-out.
void Hixie76Session::CloseGracefully(CloseCode) {
    CloseSocketAfter(Context().limits.closing_timeout);
    if (write_in_flight_) {
        closing_frame_due_ = true;
        return;
    }
    SendClosingFrame();
}

void Hixie76Session::SendClosingFrame() {
    asio::async_write(socket_, asio::buffer(kClosingFrame),
                      [self = Self()](const boost::system::error_code&, std::size_t) { self->CloseSocket(); });
}

void Hixie76Session::CloseSocket() {
    boost::system::error_code ignored;
    // Both calls run even if the first one fails; their errors are discarded.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace sorvane
