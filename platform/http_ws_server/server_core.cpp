/*
 * Owns one activation of the server. An io_context runs on two I/O threads, a listener turns each
 * accepted socket (on its own strand) into a THTTPConnection, and a thread pool runs request jobs.
 * Connections, held weakly, and WebSocket links, held strongly, register in maps under one mutex.
 * Broadcasts, shutdown and the process-wide unsent and input budgets all work on snapshots copied
 * out of those maps, so no connection or link code runs while the lock is held. Run must follow
 * construction. Close, which the destructor also calls, tears everything down in a fixed order and
 * does its work only once.
 */
#include "platform/http_ws_server/server_core.h"

#include <chrono>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "platform/closing_waits.h"

#include "platform/http_ws_server/http_connection.h"
#include "platform/http_ws_server/http_ws_server.h"
#include "platform/http_ws_server/websocket_link.h"

namespace sorvane {
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {
// These threads run io_, and with it every socket's reads, writes and timers.
constexpr int kIoThreads = 2;
// Browser connections whose handlers may run at the same time; a request
// beyond them waits for a free handler thread, never for a socket.
constexpr int kHandlerThreads = 32;
}  // namespace

// The listener binds in the initializer list, so a failing bind throws from here before any thread
// starts; bound_port_ is then read from the bound socket.
TServerCore::TServerCore(THTTPWSServer& owner, int port)
    : owner_(owner),
      listener_(std::make_shared<TcpListener>(net::make_strand(io_),
                                              tcp::endpoint(tcp::v4(), TcpListener::PortNumber(port)),
                                              [&owner](const std::string& error) {
                                                  owner.Notice("Accepting a browser connection failed: " + error);
                                              })),
      handlers_(kHandlerThreads),
      bound_port_(listener_->LocalPort()),
      budget_source_(TUnsentBudget::Process().AddSource(
          [this](std::vector<TUnsentBudget::Holder>& holders) { list_holders(holders); })),
      input_budget_source_(TInputBudget::Process().AddSource(
          [this](std::vector<TInputBudget::Holder>& holders) { list_input_holders(holders); })) {}

TServerCore::~TServerCore() { Close(); }

void TServerCore::Run() {
    // The work guard keeps io_.run() from returning while nothing is queued; Close resets it
    // before stopping io_.
    work_.emplace(io_.get_executor());
    listener_->Start<tcp::socket>([this] { return tcp::socket(net::make_strand(io_)); },
                                  [this](tcp::socket&& socket) { accepted(std::move(socket)); });
    for (int i = 0; i < kIoThreads; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

void TServerCore::accepted(tcp::socket&& socket) {
    auto connection = std::make_shared<THTTPConnection>(*this, std::move(socket));
    // A connection accepted while closing is never started and is released when this function
    // returns.
    if (AddConnection(connection)) connection->Start();
}

void TServerCore::Close() {
    {
        std::lock_guard lock(mutex_);
        // Only the first call goes on, so the destructor's call after an explicit Close returns
        // here.
        if (closed_) return;
        closed_ = true;
    }
    // From here on, SubmitRequest, AddConnection and AddLink refuse new work.
    closing_.store(true);
    // Before the links close: no budget round may post to them once the I/O threads stop.
    TUnsentBudget::Process().RemoveSource(budget_source_);
    TInputBudget::Process().RemoveSource(input_budget_source_);
    listener_->Stop();
    for (auto& connection : connections_snapshot()) connection->Close();
    // EndConnections is given three steps: a closing handshake with going_away, a forced end of
    // every link, and a wait up to a deadline that reports whether links_ emptied, which
    // RemoveLink's notify_all lets it see.
    EndConnections({
        [this] {
            for (auto& link : links_snapshot()) link->Close(websocket::close_code::going_away);
        },
        [this] {
            for (auto& link : links_snapshot()) link->CloseNow();
        },
        [this](std::chrono::steady_clock::time_point deadline) {
            std::unique_lock lock(mutex_);
            return links_cv_.wait_until(lock, deadline, [this] { return links_.empty(); });
        },
    });
    // Handlers still running finish before io_ stops, so whatever they post to the I/O threads
    // still runs.
    handlers_.join();
    work_.reset();
    io_.stop();
    for (auto& thread : io_threads_) thread.join();
    io_threads_.clear();
    // Links whose sockets did not even end at once: they go now, while the
    // io_context still exists.
    for (auto& link : links_snapshot()) link->Abandon();
    std::lock_guard lock(mutex_);
    // The core's last references go only after Abandon, while io_ still exists.
    links_.clear();
}

bool TServerCore::SubmitRequest(std::function<void()> job) {
    // Checked twice: here to refuse, and again on the handler thread, so that jobs queued before
    // Close began are skipped instead of run during shutdown.
    if (closing_.load()) return false;
    net::post(handlers_, [this, job = std::move(job)] {
        if (!closing_.load()) job();
    });
    return true;
}

bool TServerCore::AddConnection(const std::shared_ptr<THTTPConnection>& connection) {
    std::lock_guard lock(mutex_);
    // Read under mutex_: an entry added here either lands before Close's snapshot takes the lock
    // or sees closing_ and is refused, so no connection escapes the close.
    if (closing_.load()) return false;
    // Only a weak_ptr is kept, so the connection's own handlers keep it alive and it has to
    // unregister itself.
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
    // Held strongly, so an open link lives until RemoveLink or the final clear in Close.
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
    // Wakes the wait in Close, which checks links_.empty().
    links_cv_.notify_all();
}

void TServerCore::ResumeReading(const TWebSocketLink* link) {
    std::shared_ptr<TWebSocketLink> found;
    {
        std::lock_guard lock(mutex_);
        const auto it = links_.find(link);
        if (it == links_.end()) return;
        // The link is called outside the lock; a link already removed is ignored.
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

std::vector<std::shared_ptr<THTTPConnection>> TServerCore::connections_snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<THTTPConnection>> connections;
    connections.reserve(connections_.size());
    for (const auto& [key, weak] : connections_)
        if (auto connection = weak.lock()) connections.push_back(std::move(connection));
    return connections;
}

void TServerCore::Broadcast(const std::shared_ptr<const std::string>& text) {
    for (auto& link : links_snapshot()) link->Send(text);
}

void TServerCore::BroadcastState(const std::shared_ptr<const std::string>& text) {
    // Each state broadcast gets a higher number, taken before the snapshot, and every link
    // receives the same number with the same text.
    const std::uint64_t version = ++state_version_;
    for (auto& link : links_snapshot()) link->SendState(text, version);
}

void TServerCore::BroadcastPlace(const std::shared_ptr<const std::string>& text, const std::string& place) {
    for (auto& link : links_snapshot()) link->SendPlace(text, place);
}

// A browser that does not read ends as at its own limit; its page reconnects.
// One that takes what is sent to it reads, however much still waits for it.
void TServerCore::list_holders(std::vector<TUnsentBudget::Holder>& holders) const {
    for (auto& link : links_snapshot()) {
        const std::size_t held = link->Held();
        holders.push_back(
            {held, [link](std::size_t, std::size_t) { link->CloseNotReading(); }, held > 0 && link->Reads()});
    }
}

// Each is ended as at its own limits: a request as too large, a message as too big.
void TServerCore::list_input_holders(std::vector<TInputBudget::Holder>& holders) const {
    for (auto& connection : connections_snapshot()) {
        const auto look = connection->HeldInput();
        // Only holders with unfinished input are listed, and each callback carries that input's
        // id, so a link ignores the call once that message has ended.
        if (look.held == 0) continue;
        holders.push_back({look.held, [connection, input = look.input](std::size_t, std::size_t) {
                               connection->CloseOverInputBudget(input);
                           }});
    }
    for (auto& link : links_snapshot()) {
        const auto look = link->HeldInput();
        if (look.held == 0) continue;
        holders.push_back(
            {look.held, [link, input = look.input](std::size_t, std::size_t) { link->CloseOverInputBudget(input); }});
    }
}

void TServerCore::DisconnectAll() {
    // Uses the normal close code, unlike Close's going_away; plain HTTP connections stay open.
    for (auto& link : links_snapshot()) link->Close(websocket::close_code::normal);
}

std::size_t TServerCore::LinkCount() const {
    std::lock_guard lock(mutex_);
    return links_.size();
}

}  // namespace sorvane
