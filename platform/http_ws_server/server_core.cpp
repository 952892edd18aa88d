#include "platform/http_ws_server/server_core.h"

#include <chrono>
#include <system_error>

#include <boost/asio/post.hpp>

#include "platform/http_ws_server/http_connection.h"
#include "platform/http_ws_server/http_ws_server.h"
#include "platform/http_ws_server/websocket_link.h"

namespace sorvane {
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
constexpr int kIoThreads = 2;
// Browser connections whose handlers may run at the same time; a request
// beyond them waits for a free handler thread, never for a socket.
constexpr int kHandlerThreads = 32;
constexpr auto kCloseHandshakeWait = std::chrono::seconds(2);
// After a failed accept (out of file descriptors, say) the next try waits a
// little: the pending connection would fail it again at once, and trying in
// a tight loop would take a whole core.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
}  // namespace

TServerCore::TServerCore(THTTPWSServer& owner, int port)
    : owner_(owner),
      acceptor_(net::make_strand(io_)),
      accept_retry_(acceptor_.get_executor()),
      handlers_(kHandlerThreads) {
    const tcp::endpoint endpoint(tcp::v4(), static_cast<unsigned short>(port));
    boost::system::error_code ec;
    auto check = [&ec](const char* step) {
        if (ec) throw std::system_error(ec.value(), std::system_category(), step);
    };
    acceptor_.open(endpoint.protocol(), ec);
    check("open");
    acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    check("set_option");
    acceptor_.bind(endpoint, ec);
    check("bind");
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    check("listen");
    bound_port_ = acceptor_.local_endpoint().port();
}

TServerCore::~TServerCore() { Close(); }

void TServerCore::Run() {
    work_.emplace(io_.get_executor());
    net::post(acceptor_.get_executor(), [this] { do_accept(); });
    for (int i = 0; i < kIoThreads; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

void TServerCore::do_accept() {
    acceptor_.async_accept(net::make_strand(io_), [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) return retry_accept(ec);
        accept_failing_ = false;
        auto connection = std::make_shared<THTTPConnection>(*this, std::move(socket));
        if (AddConnection(connection)) connection->Start();
        do_accept();
    });
}

// One line per episode of failures: while the process is out of descriptors
// every retry fails the same way.
void TServerCore::retry_accept(const boost::system::error_code& error) {
    if (!accept_failing_) {
        accept_failing_ = true;
        owner_.Notice("Accepting a browser connection failed: " + error.message());
    }
    accept_retry_.expires_after(kAcceptRetryDelay);
    accept_retry_.async_wait([this](boost::system::error_code ec) {
        if (!ec && acceptor_.is_open()) do_accept();
    });
}

void TServerCore::Close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
    }
    closing_.store(true);
    net::post(acceptor_.get_executor(), [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        accept_retry_.cancel();
    });
    std::vector<std::shared_ptr<THTTPConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, weak] : connections_)
            if (auto connection = weak.lock()) connections.push_back(connection);
    }
    for (auto& connection : connections) connection->Close();
    connections.clear();
    for (auto& link : links_snapshot()) link->Close(1001);
    handlers_.join();
    {
        std::unique_lock lock(mutex_);
        links_cv_.wait_for(lock, kCloseHandshakeWait, [this] { return links_.empty(); });
    }
    work_.reset();
    io_.stop();
    for (auto& thread : io_threads_) thread.join();
    io_threads_.clear();
    // Links whose peers never answered the close: their sockets go now.
    for (auto& link : links_snapshot()) link->Abandon();
    std::lock_guard lock(mutex_);
    links_.clear();
}

bool TServerCore::SubmitRequest(std::function<void()> job) {
    if (closing_.load()) return false;
    net::post(handlers_, [this, job = std::move(job)] {
        if (!closing_.load()) job();
    });
    return true;
}

bool TServerCore::AddConnection(const std::shared_ptr<THTTPConnection>& connection) {
    std::lock_guard lock(mutex_);
    if (closing_.load()) return false;
    connections_[connection.get()] = connection;
    return true;
}

void TServerCore::RemoveConnection(const THTTPConnection* connection) {
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
}

bool TServerCore::AddLink(const std::shared_ptr<TWebSocketLink>& link) {
    std::lock_guard lock(mutex_);
    if (closing_.load()) return false;
    links_[link.get()] = link;
    return true;
}

void TServerCore::RemoveLink(const TWebSocketLink* link) {
    std::shared_ptr<TWebSocketLink> removed;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        const auto found = links_.find(link);
        if (found == links_.end()) return;
        removed = std::move(found->second);
        links_.erase(found);
    }
    links_cv_.notify_all();
}

void TServerCore::ResumeReading(const TWebSocketLink* link) {
    std::shared_ptr<TWebSocketLink> found;
    {
        std::lock_guard lock(mutex_);
        const auto it = links_.find(link);
        if (it == links_.end()) return;
        found = it->second;
    }
    found->ResumeReading();
}

std::vector<std::shared_ptr<TWebSocketLink>> TServerCore::links_snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<TWebSocketLink>> links;
    links.reserve(links_.size());
    for (const auto& [key, link] : links_) links.push_back(link);
    return links;
}

void TServerCore::Broadcast(const std::shared_ptr<const std::string>& text) {
    for (auto& link : links_snapshot()) link->Send(text);
}

void TServerCore::BroadcastState(const std::shared_ptr<const std::string>& text) {
    const std::uint64_t version = ++state_version_;
    for (auto& link : links_snapshot()) link->SendState(text, version);
}

void TServerCore::DisconnectAll() {
    for (auto& link : links_snapshot()) link->Close(1000);
}

std::size_t TServerCore::LinkCount() const {
    std::lock_guard lock(mutex_);
    return links_.size();
}

}  // namespace sorvane
