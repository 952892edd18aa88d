#pragma once
// The running part of THTTPWSServer between an activation and the following
// deactivation: the listening socket, the I/O threads, the handler threads and
// the lists of open connections.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/input_budget.h"
#include "platform/tcp_listener.h"
#include "platform/unsent_budget.h"

namespace sorvane {

class THTTPWSServer;
class THTTPConnection;
class TWebSocketLink;

class TServerCore {
public:
    TServerCore(THTTPWSServer& owner, int port);  // binds; throws std::system_error
    ~TServerCore();

    TServerCore(const TServerCore&) = delete;
    TServerCore& operator=(const TServerCore&) = delete;

    void Run();
    // Stops listening, closes every connection, waits for running handlers.
    void Close();
    int BoundPort() const { return bound_port_; }

    void Broadcast(const std::shared_ptr<const std::string>& text);
    void BroadcastState(const std::shared_ptr<const std::string>& text);
    void BroadcastPlace(const std::shared_ptr<const std::string>& text, const std::string& place);
    void DisconnectAll();
    std::size_t LinkCount() const;

    // For the connections.
    THTTPWSServer& owner() { return owner_; }
    // Runs the job on a handler thread; false when the server is closing.
    bool SubmitRequest(std::function<void()> job);
    bool AddConnection(const std::shared_ptr<THTTPConnection>& connection);
    void RemoveConnection(const THTTPConnection* connection);
    bool AddLink(const std::shared_ptr<TWebSocketLink>& link);
    void RemoveLink(const TWebSocketLink* link);
    // Lets that link read again, when it is still open.
    void ResumeReading(const TWebSocketLink* link);

private:
    void accepted(boost::asio::ip::tcp::socket&& socket);
    std::vector<std::shared_ptr<TWebSocketLink>> links_snapshot() const;
    std::vector<std::shared_ptr<THTTPConnection>> connections_snapshot() const;
    // The open links, for the process's budget when it is over its limit.
    void list_holders(std::vector<TUnsentBudget::Holder>& holders) const;
    // The connections and links with unfinished input, for the process's
    // budget of it when it is over its limit.
    void list_input_holders(std::vector<TInputBudget::Holder>& holders) const;

    THTTPWSServer& owner_;
    mutable std::mutex mutex_;
    std::condition_variable links_cv_;
    std::map<const TWebSocketLink*, std::shared_ptr<TWebSocketLink>> links_;
    std::map<const THTTPConnection*, std::weak_ptr<THTTPConnection>> connections_;
    std::atomic<bool> closing_{false};
    std::atomic<std::uint64_t> state_version_{0};
    bool closed_ = false;

    // Declared after the lists, so that the io_context goes before them: the
    // connections that its queued handlers still hold unregister from the
    // lists while it goes. Close() has released every link by then.
    boost::asio::io_context io_;
    std::shared_ptr<TcpListener> listener_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    boost::asio::thread_pool handlers_;
    std::vector<std::thread> io_threads_;
    int bound_port_ = 0;
    // Last, so that the budgets forget the connections before anything else goes.
    TUnsentBudget::SourceId budget_source_ = 0;
    TInputBudget::SourceId input_budget_source_ = 0;
};

}  // namespace sorvane
