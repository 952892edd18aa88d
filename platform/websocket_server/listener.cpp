/*
 * Owns a listening acceptor on a pool thread and keeps exactly one accept pending. Each accepted
 * socket is created on the executor the pool chose for it, given no-delay, and its peer address is
 * turned into text. The socket is then handed to the opening handshake, and the next accept
 * starts. A failed accept is logged once per streak and retried after a short delay. Stop closes
 * the acceptor on the acceptor's own thread and waits until that is done.
 */
#include "platform/websocket_server/listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <future>

#include "platform/websocket_server/opening_handshake.h"

namespace sorvane {

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;

namespace {
// After a failed accept (out of file descriptors, say) the next try waits a
// little instead of spinning.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

void ThrowOnError(const boost::system::error_code& error, const char* what) {
    if (error) throw std::system_error(error, what);
}
}  // namespace

Listener::Listener(IoPool& pool, ServerContext& context, const tcp::endpoint& endpoint)
    : pool_(pool), context_(context), executor_(pool.Next()), acceptor_(executor_), retry_(executor_) {
    boost::system::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    ThrowOnError(error, "open");
    acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    // v6_only stops an IPv6 listener from also taking IPv4 traffic; errors from both options are
    // not checked.
    if (endpoint.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(true), error);
    acceptor_.bind(endpoint, error);
    ThrowOnError(error, "bind");
    acceptor_.listen(asio::socket_base::max_listen_connections, error);
    ThrowOnError(error, "listen");
}

unsigned short Listener::LocalPort() const { return acceptor_.local_endpoint().port(); }

void Listener::Start() {
    // Accept runs on the acceptor's thread; the captured shared pointer keeps the listener alive
    // while accepts are pending.
    asio::dispatch(executor_, [self = shared_from_this()] { self->Accept(); });
}

void Listener::Stop() {
    std::promise<void> done;
    asio::dispatch(executor_, [this, &done] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
        done.set_value();
    });
    // Blocks until the lambda has run on the acceptor's thread; done lives on this stack, so
    // returning earlier would leave the lambda pointing at a dead promise.
    done.get_future().wait();
}

void Listener::Accept() {
    // The new socket takes the executor of the thread that will serve it, chosen from the open
    // count so that runs grow with load.
    next_.emplace(pool_.Next(static_cast<std::size_t>(context_.connections.Count())));
    acceptor_.async_accept(*next_, [self = shared_from_this()](const boost::system::error_code& error) {
        self->OnAccept(error);
    });
}

void Listener::OnAccept(const boost::system::error_code& error) {
    // After Stop has closed the acceptor, the cancelled accept lands here and ends the loop
    // without a retry.
    if (!acceptor_.is_open()) return;
    if (error) {
        // Only the first failure in a row is logged; a success clears the flag.
        if (!reported_failure_) {
            reported_failure_ = true;
            context_.Log("Accepting a client failed: " + error.message());
        }
        retry_.expires_after(kAcceptRetryDelay);
        retry_.async_wait([self = shared_from_this()](const boost::system::error_code& wait_error) {
            if (!wait_error) self->Accept();
        });
        return;
    }
    reported_failure_ = false;
    OpeningHandshake::Socket socket = std::move(*next_);
    next_.reset();
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto peer = socket.remote_endpoint(ignored);
    // A v4-mapped IPv6 peer address is written in its plain IPv4 form; any other address is
    // written as it is.
    std::string ip = peer.address().is_v6() && peer.address().to_v6().is_v4_mapped()
                         ? peer.address().to_v6().to_v4().to_string()
                         : peer.address().to_string();
    OpeningHandshake::Begin(context_, std::move(socket), std::move(ip));
    Accept();
}

}  // namespace sorvane
