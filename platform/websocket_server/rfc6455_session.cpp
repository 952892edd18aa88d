#include "platform/websocket_server/rfc6455_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace sorvane {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {
// A read buffer that grew for one large message is given back afterwards, so
// that idle connections stay small.
constexpr std::size_t kIdleBufferCapacity = 4096;
constexpr std::size_t kReadChunk = 64 * 1024;
}  // namespace

Rfc6455Session::Rfc6455Session(ServerContext& context, Socket&& socket, std::string ip)
    : Session(context, socket.get_executor(), std::move(ip)),
      ws_(std::move(socket)),
      progress_(context.limits.max_message) {
    KnowSocket(beast::get_lowest_layer(ws_).native_handle());
    // Every text goes out as one frame.
    ws_.auto_fragment(false);
    // The message limit is enforced here, from the frame headers as they
    // arrive, rather than by Beast: Beast fails an oversized message with a
    // teardown that closes the socket while the client is still sending, and
    // the resulting reset can swallow the 1009 close frame. Our own close
    // reads the rest of the message and the client's close reply first.
    ws_.read_message_max(0);
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = context.limits.opening_timeout;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
}

std::shared_ptr<Rfc6455Session> Rfc6455Session::Self() {
    return std::static_pointer_cast<Rfc6455Session>(shared_from_this());
}

void Rfc6455Session::Accept(Request&& request, std::string early_bytes) {
    ws_.next_layer().SetEarlyBytes(std::move(early_bytes));
    // The stream lives in this object, and its reads keep this object alive.
    ws_.next_layer().SetWatcher(this);
    auto held = std::make_shared<Request>(std::move(request));
    ws_.async_accept(*held, [self = Self(), held](const beast::error_code& error) {
        // A refused upgrade (plain HTTP, a wrong version) has had its answer; nothing opened.
        if (error) return self->CloseSocket();
        self->accepted_ = true;
        if (self->Open()) self->StartReading();
    });
}

void Rfc6455Session::StartReading() {
    ws_.async_read_some(buffer_, kReadChunk,
                        [self = Self()](const beast::error_code& error, std::size_t) { self->OnRead(error); });
    // The read has made room for what it takes in, so the buffer is as large
    // now as it will be until the read ends.
    HoldInput(progress_.Midway() ? buffer_.capacity() : 0);
}

void Rfc6455Session::OnRead(const boost::system::error_code& error) {
    if (error) {
        auto code = CloseCode::abnormal;
        if (error == websocket::error::closed) {
            code = static_cast<CloseCode>(ws_.reason().code);
        } else if (!IsOrdinaryDisconnect(error)) {
            code = CloseCode::protocol_error;
        }
        DropReadBuffer();
        return Ended(code, error);
    }
    if (!Finished() && ws_.is_message_done()) TakeMessage();
    // A header that announces too much may have come in the read that ended
    // the message before it; that message has had its turn above.
    if (progress_.TooBig()) RefuseTooBig();
    if (Finished()) return DropReadBuffer();  // our close reads what is left
    StartReading();
}

void Rfc6455Session::DropReadBuffer() {
    const std::size_t freed = buffer_.capacity();
    buffer_ = beast::flat_buffer();
    InputReleased(freed);
}

void Rfc6455Session::TakeMessage() {
    if (ws_.got_text()) {
        Deliver(beast::buffers_to_string(buffer_.data()));
    }  // binary messages are not part of this channel and are dropped
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kIdleBufferCapacity) DropReadBuffer();
}

// Every frame counts from its first byte: a header alone that stalls is timed
// out as a begun message is, and a header that announces too much is refused
// at once, without waiting for a payload byte that may never come.
void Rfc6455Session::BytesArrived(const char* data, std::size_t size) {
    if (Finished()) return;  // our close reads what still comes
    progress_.Feed(data, size);
    if (progress_.TooBig()) {
        // Beast goes on with this read, which may wait for a payload that
        // never comes; the refusal runs right after it, and its close takes
        // over the reading.
        boost::asio::post(ws_.get_executor(), [self = Self()] { self->RefuseTooBig(); });
    } else if (progress_.Midway()) {
        MessageUnfinished();
    } else {
        MessageDone();
    }
}

void Rfc6455Session::StartWrite(const SharedText& text) {
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(*text),
                    [self = Self(), text](const beast::error_code& error, std::size_t) { self->Written(error); });
}

void Rfc6455Session::CloseGracefully(CloseCode code) {
    // A close during the opening handshake would be undone by its end, which
    // resets the stream's state, the close's hold on writing included; a
    // connection that never opened is simply dropped.
    if (!accepted_) return CloseSocket();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = Context().limits.closing_timeout;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    ws_.async_close(websocket::close_reason(code), [self = Self()](const beast::error_code&) { self->CloseSocket(); });
    // The close's own time-out runs only once its frame may be written, which
    // waits for the write under way; to a peer that does not read, that write
    // never ends, and the connection would be held for good.
    CloseSocketAfter(2 * Context().limits.closing_timeout);
}

void Rfc6455Session::CloseSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
}

void Rfc6455Session::Ping() {
    if (ping_pending_) return;
    ping_pending_ = true;
    ws_.async_ping({}, [self = Self()](const beast::error_code& error) {
        self->ping_pending_ = false;
        if (error && !IsOrdinaryDisconnect(error) && !self->Finished()) {
            self->Context().ReportException(self, std::runtime_error("ping failed: " + error.message()));
            self->HardClose();
        }
    });
}

}  // namespace sorvane
