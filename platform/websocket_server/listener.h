#pragma once
// Accepts connections on one address and hands each to its opening handshake,
// on the pool thread that will serve it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>

#include "platform/websocket_server/io_pool.h"
#include "platform/websocket_server/opening_handshake.h"
#include "platform/websocket_server/server_context.h"

namespace sorvane {

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // Binds and listens at once; throws std::system_error when it cannot.
    Listener(IoPool& pool, ServerContext& context, const boost::asio::ip::tcp::endpoint& endpoint);

    unsigned short LocalPort() const;
    void Start();
    // Any thread; returns when the acceptor is closed.
    void Stop();

private:
    void Accept();
    void OnAccept(const boost::system::error_code& error);

    IoPool& pool_;
    ServerContext& context_;
    IoPool::Executor executor_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    bool reported_failure_ = false;
    // The socket the pending accept fills; it is born on the thread it will keep.
    std::optional<OpeningHandshake::Socket> next_;
};

}  // namespace sorvane
