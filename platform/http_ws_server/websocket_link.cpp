#include "platform/http_ws_server/websocket_link.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "platform/guid.h"
#include "platform/http_ws_server/server_core.h"
#include "platform/input_budget.h"
#include "platform/unsent_budget.h"

namespace sorvane {
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

// The close code that describes how a connection ended (RFC 6455, 7.4).
websocket::close_code close_code_for(boost::system::error_code ec, const websocket::close_reason& reason) {
    if (ec == websocket::error::closed) {
        return reason.code == websocket::close_code::none ? websocket::close_code::no_status
                                                          : static_cast<websocket::close_code>(reason.code);
    }
    if (ec == websocket::error::message_too_big) return websocket::close_code::too_big;
    if (ec == websocket::error::bad_frame_payload) return websocket::close_code::bad_payload;
    if (ec == websocket::condition::protocol_violation) return websocket::close_code::protocol_error;
    return websocket::close_code::abnormal;
}

bool is_protocol_error(boost::system::error_code ec) {
    return ec == websocket::condition::protocol_violation || ec == websocket::error::message_too_big;
}

}  // namespace

TWebSocketLink::TWebSocketLink(TServerCore& core, beast::tcp_stream&& stream, std::string remote_ip)
    : core_(core), ws_(std::move(stream)), held_input_(TInputBudget::Process()) {
    socket_handle_ = beast::get_lowest_layer(ws_).socket().native_handle();
    info_.Guid = NewGuidCompact();
    info_.PeerIP = std::move(remote_ip);
}

void TWebSocketLink::Accept(THttpRequest request, std::string early_bytes) {
    ws_.next_layer().SetEarlyBytes(std::move(early_bytes));
    info_.ResourceName = std::string(request.target());
    session_hold_ = core_.owner().Sessions().HoldLoggedIn(FindCookie(request, THTTPWSServer::kSessionCookie),
                                                          info_.PeerIP);
    beast::get_lowest_layer(ws_).expires_never();
    // Browsers send nothing on this socket, so an idle time-out would close
    // every quiet home page; only the handshake and the close are timed.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    ws_.set_option(timeouts);
    ws_.read_message_max(THTTPWSServer::kMaxWebSocketMessageBytes);
    ws_.async_accept(request, [self = shared_from_this()](boost::system::error_code ec) { self->on_accept(ec); });
}

void TWebSocketLink::on_accept(boost::system::error_code ec) {
    if (ec) return;
    if (!core_.AddLink(shared_from_this())) {
        ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](boost::system::error_code) {});
        return;
    }
    open_ = true;
    ws_.text(true);
    post_event([](THTTPWSServer& server, const TWSConnectionInfo& info) {
        if (server.OnConnect) server.OnConnect(info);
    });
    do_read();
    write_next();  // what was queued before the handshake ended
}

void TWebSocketLink::do_read() {
    ws_.async_read_some(buffer_, 0,
                        [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->on_read(ec); });
}

void TWebSocketLink::on_read(boost::system::error_code ec) {
    if (ec && over_input_budget_) {
        finish(websocket::error::message_too_big);
        // Its end is reported; a write that the peer does not take must not keep the socket.
        beast::get_lowest_layer(ws_).close();
        return;
    }
    if (ec) return finish(ec);
    if (!ws_.is_message_done()) {
        count_input();
        return do_read();
    }
    on_message();
    free_input();
    if (read_paused_) return;  // the last event released will let it read on
    do_read();
}

void TWebSocketLink::on_message() {
    if (ws_.got_text()) {
        std::string text = beast::buffers_to_string(buffer_.data());
        const std::size_t bytes = text.size();
        post_inbound_event(bytes, [text = std::move(text)](THTTPWSServer& server, const TWSConnectionInfo& info) {
            if (server.OnMessage) server.OnMessage(info, text);
        });
    } else {
        post_inbound_event(0, [size = buffer_.size()](THTTPWSServer& server, const TWSConnectionInfo& info) {
            if (server.OnBinary) server.OnBinary(info, size);
        });
    }
}

void TWebSocketLink::count_input() { held_input_.Set(buffer_.capacity()); }

// The message is over, whole or not: its buffer goes, so that a link that
// lives on keeps no capacity, and large ones go back to the system.
void TWebSocketLink::free_input() {
    const std::size_t freed = buffer_.capacity();
    buffer_ = beast::flat_buffer{};
    held_input_.Next();
    TInputBudget::GiveBack(freed);
}

void TWebSocketLink::CloseOverInputBudget(THeldInput::InputId input) {
    if (!held_input_.Drop(input)) return;
    net::post(ws_.get_executor(), [self = shared_from_this(), input] {
        if (self->finished_ || self->held_input_.Current() != input) return;
        self->end_over_input_budget();
    });
}

// As at its own limit: the close frame with 1009 goes out, and the read under
// way ends at once (the peer need not send another byte), reporting the
// message as too big.
void TWebSocketLink::end_over_input_budget() {
    over_input_budget_ = true;
    if (!closing_) {
        closing_ = true;
        discard_queued(true);
        ws_.async_close(websocket::close_code::too_big, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec) beast::get_lowest_layer(self->ws_).close();
        });
    }
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_receive, ignored);
}

// Charged before it is posted, so that its release cannot come first; the
// release runs after the event, also when the event raised.
void TWebSocketLink::post_inbound_event(std::size_t bytes,
                                        std::function<void(THTTPWSServer&, const TWSConnectionInfo&)> event) {
    if (!inbound_->Charge(bytes)) read_paused_ = true;
    post_event([budget = inbound_, bytes, link = this, event = std::move(event)](THTTPWSServer& server,
                                                                                 const TWSConnectionInfo& info) {
        struct Release {
            THTTPWSServer& server;
            TInboundBudget& budget;
            std::size_t bytes;
            const TWebSocketLink* link;
            ~Release() {
                if (budget.Release(bytes)) server.resume_reading(link);
            }
        } release{server, *budget, bytes, link};
        event(server, info);
    });
}

void TWebSocketLink::ResumeReading() {
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->resume_paused_read(); });
}

void TWebSocketLink::resume_paused_read() {
    if (!read_paused_) return;
    read_paused_ = false;
    if (!finished_) do_read();
}

void TWebSocketLink::Send(std::shared_ptr<const std::string> text) {
    queue([&text](OutgoingQueue& queue) { return queue.AddKept(std::move(text), THTTPWSServer::kMaxQueuedCost); });
}

void TWebSocketLink::SendState(std::shared_ptr<const std::string> text, std::uint64_t version) {
    queue([&text, version](OutgoingQueue& queue) { return queue.AddState(std::move(text), version); });
}

void TWebSocketLink::SendPlace(std::shared_ptr<const std::string> text, const std::string& place) {
    queue([&text, &place](OutgoingQueue& queue) { return queue.AddPlace(std::move(text), place); });
}

void TWebSocketLink::queue(const std::function<OutgoingQueue::Push(OutgoingQueue&)>& add) {
    OutgoingQueue::Push push;
    {
        std::lock_guard lock(outgoing_mutex_);
        if (!taking_texts_) return;
        push = add(outgoing_);
        if (push == OutgoingQueue::Push::over_limit) taking_texts_ = false;
    }
    if (push == OutgoingQueue::Push::over_limit) {
        // A browser that takes nothing while updates keep coming would make its
        // queue grow without end; its connection goes instead, and its page reconnects.
        net::post(ws_.get_executor(), [self = shared_from_this()] { self->end_at_once(); });
    } else if (push == OutgoingQueue::Push::start_writer) {
        net::post(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
    }
    TUnsentBudget::Process().EnforceIfOver();
}

std::size_t TWebSocketLink::Held() {
    std::lock_guard lock(outgoing_mutex_);
    return outgoing_.Held();
}

// What it holds goes at once, so that the budget sees it gone before the
// link's own thread ends the socket.
void TWebSocketLink::CloseNotReading() {
    discard_queued(true);
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->end_at_once(); });
}

// Before the handshake has ended the writer waits; on_accept starts it.
void TWebSocketLink::write_next() {
    if (write_under_way_ || !open_ || closing_ || finished_) return;
    {
        std::lock_guard lock(outgoing_mutex_);
        writing_ = outgoing_.Next();
    }
    if (!writing_) return;
    write_under_way_ = true;
    ws_.async_write(net::buffer(*writing_),
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->on_write(ec); });
}

void TWebSocketLink::on_write(boost::system::error_code ec) {
    write_under_way_ = false;
    writing_.reset();
    {
        std::lock_guard lock(outgoing_mutex_);
        outgoing_.Written();
    }
    if (ec) {
        discard_queued(false);
        return;  // the read loop sees the broken connection and reports it
    }
    write_next();
}

void TWebSocketLink::Close(websocket::close_code code) {
    net::post(ws_.get_executor(), [self = shared_from_this(), code] {
        if (self->finished_ || self->closing_ || !self->open_) return;
        self->closing_ = true;
        self->discard_queued(true);
        self->ws_.async_close(code, [self](boost::system::error_code ec) {
            if (ec) beast::get_lowest_layer(self->ws_).close();
        });
        // A paused link reads again, so that the end of the handshake reaches
        // finish() as it does for every other link.
        self->resume_paused_read();
    });
}

void TWebSocketLink::CloseNow() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
        if (self->finished_) return;
        self->end_at_once();
        beast::get_lowest_layer(self->ws_).close();  // the server is closing: the descriptor goes now
    });
}

// Drops what waits to be written, and for good takes no more; a text being
// written stays until its write ends.
void TWebSocketLink::discard_queued(bool for_good) {
    std::size_t dropped = 0;
    {
        std::lock_guard lock(outgoing_mutex_);
        if (for_good) taking_texts_ = false;
        dropped = outgoing_.KeptCost();
        outgoing_.Clear();
    }
    OutgoingQueue::GiveBackDropped(dropped);
}

// Ends the connection without a closing handshake; the read loop learns of
// the end and reports it.
void TWebSocketLink::end_at_once() {
    discard_queued(true);
    closing_ = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().cancel(ignored);
    resume_paused_read();  // a paused link learns of the end through its read
}

void TWebSocketLink::finish(boost::system::error_code ec) {
    if (finished_) return;
    finished_ = true;
    free_input();
    discard_queued(true);
    session_hold_.reset();
    const int code = static_cast<int>(close_code_for(ec, ws_.reason()));
    if (is_protocol_error(ec)) {
        const std::string error = ec.message();
        post_event([error](THTTPWSServer& server, const TWSConnectionInfo& info) {
            if (server.OnError) server.OnError(info, error);
        });
    }
    post_event([code](THTTPWSServer& server, const TWSConnectionInfo& info) {
        if (server.OnDisconnect) server.OnDisconnect(info, code);
    });
    core_.RemoveLink(this);
}

void TWebSocketLink::Abandon() {
    if (!finished_) {
        finished_ = true;
        post_event([](THTTPWSServer& server, const TWSConnectionInfo& info) {
            if (server.OnDisconnect) server.OnDisconnect(info, static_cast<int>(websocket::close_code::abnormal));
        });
    }
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

void TWebSocketLink::post_event(std::function<void(THTTPWSServer&, const TWSConnectionInfo&)> event) {
    core_.owner().post_event(info_, std::move(event));
}

}  // namespace sorvane
