/*
 * Opens, binds and listens on one TCP socket at construction, throwing at the first step that
 * fails. It also provides the stop and the back-off that the header's accept loop uses: Failed
 * tells the owner only at the start of an episode and rearms the one retry timer.
 */
#include "platform/tcp_listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace sorvane {

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;

namespace {
// Long enough that a pending connection that fails every try costs next to no
// CPU, short enough that service resumes at once when descriptors are free.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// Wraps an Asio error with the name of the failing step, so a failed bind surfaces as "bind: <the
// system's message>".
void ThrowOnError(const boost::system::error_code& error, const char* step) {
    if (error) throw std::system_error(error, step);
}
}  // namespace

TcpListener::TcpListener(asio::any_io_executor executor, const tcp::endpoint& endpoint, FailureNotice on_failure)
    : acceptor_(executor), retry_(executor), on_failure_(std::move(on_failure)) {
    boost::system::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    ThrowOnError(error, "open");
    acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    ThrowOnError(error, "set_option");
    if (endpoint.address().is_v6()) {
        // With v6_only set the IPv6 socket takes no IPv4-mapped addresses, which leaves the same
        // port free for an IPv4 listener.
        acceptor_.set_option(asio::ip::v6_only(true), error);
        ThrowOnError(error, "set_option");
    }
    acceptor_.bind(endpoint, error);
    ThrowOnError(error, "bind");
    acceptor_.listen(asio::socket_base::max_listen_connections, error);
    ThrowOnError(error, "listen");
}

unsigned short TcpListener::PortNumber(int port) {
    // The check comes before narrowing, since 70000 would otherwise wrap to 4464 (70000 - 65536).
    if (port < 0 || port > 65535) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "port");
    return static_cast<unsigned short>(port);
}

unsigned short TcpListener::LocalPort() const { return acceptor_.local_endpoint().port(); }

void TcpListener::Stop() {
    // The acceptor and timer are touched only on their executor; dispatch runs inline when already
    // there, and self keeps the listener alive until the step runs.
    asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        // Closing makes the pending accept complete; its handler sees Open() false and ends the
        // loop.
        self->acceptor_.close(ignored);
        // A back-off under way ends with an error, so its handler does not retry.
        self->retry_.cancel();
    });
}

void TcpListener::Failed(const std::string& error, std::function<void()> retry) {
    if (!failing_) {
        failing_ = true;
        try {
            if (on_failure_) on_failure_(error);
        } catch (...) {
            // a notice is never worth ending the listener
        }
    }
    // Every failure, reported or not, waits 100 ms; expires_after on the one timer replaces any
    // earlier wait.
    retry_.expires_after(kAcceptRetryDelay);
    retry_.async_wait([self = shared_from_this(), retry = std::move(retry)](const boost::system::error_code& error) {
        // Retries only when the wait ran out normally and no Stop closed the acceptor meanwhile.
        if (!error && self->Open()) retry();
    });
}

}  // namespace sorvane
