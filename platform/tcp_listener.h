#pragma once
// One listening TCP socket for either server: binds at once, then accepts
// until stopped. Each accepted socket is made on the executor that will serve
// it (the owner chooses) and handed to the owner.
//
// An accept that fails (the process is out of file descriptors, say) is never
// fatal: the listener waits a little and tries again, and tells the owner once
// per episode of failures, since every retry while descriptors are short fails
// the same way. An accept that succeeds ends the episode.
//
// Threads: everything but construction and Stop runs on the listener's own
// executor, one step at a time.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace sorvane {

class TcpListener : public std::enable_shared_from_this<TcpListener> {
public:
    // The system's message of a failed accept, once per episode.
    using FailureNotice = std::function<void(const std::string& error)>;

    // Binds and listens; throws std::system_error ("bind: <the system's
    // message>") when it cannot. An IPv6 endpoint takes IPv6 only, so that an
    // IPv4 listener may share its port.
    TcpListener(boost::asio::any_io_executor executor, const boost::asio::ip::tcp::endpoint& endpoint,
                FailureNotice on_failure);

    unsigned short LocalPort() const;

    // The port number for an endpoint; throws std::system_error ("port: ...")
    // for a number that is no TCP port, so that it is never silently wrapped
    // into another one. 0 asks the system for a free port.
    static unsigned short PortNumber(int port);

    // Starts accepting. `make_socket` makes the socket for the next client on
    // the executor that will serve it; `accepted` takes it once connected.
    // Either may throw: that counts as a failed accept.
    template <class Socket>
    void Start(std::function<Socket()> make_socket, std::function<void(Socket&&)> accepted);

    // Closes the acceptor and ends the waits, on the listener's executor; any
    // thread. It does not wait for that executor, whose thread may be busy
    // with other work for long: an owner that closes ends its executor's
    // handlers anyway, and a connection accepted meanwhile is its to refuse.
    void Stop();

private:
    template <class Socket>
    struct Loop;

    // False once stopped.
    bool Open() const { return acceptor_.is_open(); }
    void Succeeded() { failing_ = false; }
    // Tells the failure when it starts an episode and calls `retry` after the back-off.
    void Failed(const std::string& error, std::function<void()> retry);

    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    FailureNotice on_failure_;
    bool failing_ = false;  // a failure was told and no accept has succeeded since
};

template <class Socket>
struct TcpListener::Loop : std::enable_shared_from_this<Loop<Socket>> {
    std::shared_ptr<TcpListener> listener;
    std::function<Socket()> make_socket;
    std::function<void(Socket&&)> accepted;
    // The socket the pending accept fills; kept here rather than allocated
    // per accept, so that accepting leaves no holes among the connections.
    std::optional<Socket> next;

    void Accept() {
        try {
            next.emplace(make_socket());
        } catch (const std::exception& e) {
            return Retry(e.what());
        }
        listener->acceptor_.async_accept(*next, [self = this->shared_from_this()](
                                                    const boost::system::error_code& error) { self->OnAccept(error); });
    }

    void OnAccept(const boost::system::error_code& error) {
        if (!listener->Open()) return;
        if (error) return Retry(error.message());
        listener->Succeeded();
        Socket socket = std::move(*next);
        next.reset();
        try {
            accepted(std::move(socket));
        } catch (const std::exception& e) {
            return Retry(e.what());
        }
        Accept();
    }

    void Retry(const std::string& error) {
        listener->Failed(error, [self = this->shared_from_this()] { self->Accept(); });
    }
};

template <class Socket>
void TcpListener::Start(std::function<Socket()> make_socket, std::function<void(Socket&&)> accepted) {
    auto loop = std::make_shared<Loop<Socket>>();
    loop->listener = shared_from_this();
    loop->make_socket = std::move(make_socket);
    loop->accepted = std::move(accepted);
    boost::asio::dispatch(acceptor_.get_executor(), [loop] { loop->Accept(); });
}

}  // namespace sorvane
