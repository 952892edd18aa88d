#include "platform/websocket_server/websocket_server.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/closing_waits.h"
#include "platform/input_budget.h"
#include "platform/tcp_listener.h"
#include "platform/unsent_budget.h"
#include "platform/websocket_server/heartbeat_thread.h"
#include "platform/websocket_server/input_holders.h"
#include "platform/websocket_server/io_pool.h"
#include "platform/websocket_server/open_file_limit.h"
#include "platform/websocket_server/opening_handshake.h"
#include "platform/websocket_server/server_context.h"
#include "platform/websocket_server/session.h"

namespace sorvane {

using tcp = boost::asio::ip::tcp;

namespace {
constexpr int kPoolThreads = 32;
// Rounds of ending what is left after the pool threads have stopped: each
// round runs the handlers that the previous one made ready.
constexpr int kLeftoverRounds = 3;

std::string PeerAddress(const OpeningHandshake::Socket& socket) {
    boost::system::error_code ignored;
    const auto peer = socket.remote_endpoint(ignored).address();
    return peer.is_v6() && peer.to_v6().is_v4_mapped() ? peer.to_v6().to_v4().to_string() : peer.to_string();
}
}  // namespace

struct TWebSocketServer::Impl {
    explicit Impl(TWebSocketServer& owner) : owner(owner), context(owner) { context.pool = &pool; }

    void Open();
    void Shut();
    void StartListening(int wanted_port);
    std::shared_ptr<TcpListener> MakeListener(const tcp::endpoint& endpoint);
    void StartAccepting(TcpListener& listener);
    void Beat();
    void EndAllSockets();
    void EndWhatIsLeft();

    TWebSocketServer& owner;
    std::mutex transition_mutex;  // one open or close at a time
    mutable std::mutex mutex;     // guards the settings below
    int port = 0;
    unsigned short bound_port = 0;
    std::chrono::milliseconds heartbeat_interval{30000};
    bool active = false;

    // Declared before the pool: sockets destroyed with it still unregister here.
    ServerContext context;
    IoPool pool{kPoolThreads};
    std::vector<std::shared_ptr<TcpListener>> listeners;
    HeartbeatThread heartbeat;
    // While open: the clients, for the process's budget when it is over its limit.
    TUnsentBudget::SourceId budget_source = 0;
    // The same for the process's bound on unfinished input.
    TInputBudget::SourceId input_budget_source = 0;
};

std::shared_ptr<TcpListener> TWebSocketServer::Impl::MakeListener(const tcp::endpoint& endpoint) {
    return std::make_shared<TcpListener>(pool.Next(), endpoint, [this](const std::string& error) {
        context.Log("Accepting a client failed: " + error);
    });
}

void TWebSocketServer::Impl::StartListening(int wanted_port) {
    auto v4 = MakeListener(tcp::endpoint(tcp::v4(), TcpListener::PortNumber(wanted_port)));
    const unsigned short actual = v4->LocalPort();
    listeners.push_back(v4);
    {
        std::lock_guard lock(mutex);
        bound_port = actual;
    }
    try {
        listeners.push_back(MakeListener(tcp::endpoint(tcp::v6(), actual)));
    } catch (const std::system_error&) {
        // A machine without IPv6 still serves IPv4.
    }
}

// Each socket is born on the pool thread that will serve it for its whole life.
void TWebSocketServer::Impl::StartAccepting(TcpListener& listener) {
    using Socket = OpeningHandshake::Socket;
    listener.Start<Socket>([this] { return Socket(pool.Next(static_cast<std::size_t>(context.connections.Count()))); },
                           [this](Socket&& socket) {
                               boost::system::error_code ignored;
                               socket.set_option(tcp::no_delay(true), ignored);
                               std::string ip = PeerAddress(socket);
                               OpeningHandshake::Begin(context, std::move(socket), std::move(ip));
                           });
}

void TWebSocketServer::Impl::Open() {
    int wanted_port;
    std::chrono::milliseconds interval;
    {
        std::lock_guard lock(mutex);
        wanted_port = port;
        interval = heartbeat_interval;
    }
    TcpListener::PortNumber(wanted_port);  // throws before anything runs
    RaiseOpenFileLimit();
    pool.Prepare();               // throws before anything runs
    StartListening(wanted_port);  // the same
    pool.Start();
    context.connections.SetAccepting(true);
    for (const auto& listener : listeners) StartAccepting(*listener);
    heartbeat.Start(interval, [this] { Beat(); });
    // A client that takes what is sent to it reads, however much still waits
    // for it; only those that do not are closed as not reading.
    budget_source = TUnsentBudget::Process().AddSource([this](std::vector<TUnsentBudget::Holder>& holders) {
        for (const auto& session : context.connections.Snapshot()) {
            const std::size_t held = session->Held();
            holders.push_back({held,
                               [session](std::size_t held_by_all, std::size_t limit) {
                                   session->CloseNotReading(held_by_all, limit);
                               },
                               held > 0 && session->Reads()});
        }
    });
    input_budget_source = TInputBudget::Process().AddSource([this](std::vector<TInputBudget::Holder>& holders) {
        ListInputHolders(context.connections.Snapshot(), TInputBudget::Process().Limit(), holders);
    });
    std::lock_guard lock(mutex);
    active = true;
}

void TWebSocketServer::Impl::Beat() {
    for (const auto& session : context.connections.Snapshot()) {
        if (heartbeat.Stopping()) return;
        if (!session->IsOpen()) continue;
        bool handled = false;
        try {
            if (owner.OnBeforeHeartBeat) owner.OnBeforeHeartBeat(session, handled);
        } catch (const std::exception& e) {
            context.ReportException(session, e);
            session->Close();
            continue;
        } catch (...) {
            context.ReportException(session, std::runtime_error("unknown error in the heartbeat"));
            session->Close();
            continue;
        }
        if (!handled) session->SendPing();
    }
}

void TWebSocketServer::Impl::EndAllSockets() {
    EndConnections({
        [this] { context.sockets.CloseAllForShutdown(); },
        [this] { context.sockets.HardCloseAll(); },
        [this](std::chrono::steady_clock::time_point deadline) { return context.sockets.WaitUntilEmpty(deadline); },
    });
}

// A connection whose pool thread was busy all the while (a long report, a
// full log queue) has not ended yet; its close waits in the queue of its
// stopped io_context. It is ended here, on the closing thread, now that no
// pool thread runs: its disconnect event, its socket and its last reference
// all go while the io_contexts exist and before the owner frees what the
// events use.
void TWebSocketServer::Impl::EndWhatIsLeft() {
    for (int round = 0; round < kLeftoverRounds; ++round) {
        context.sockets.HardCloseAll();
        pool.RunReadyHandlers();
        if (context.sockets.WaitUntilEmpty(std::chrono::steady_clock::now())) return;
    }
    // Whatever is left is still held by a caller (a connection taken with
    // Item): it is closed and refuses every write.
}

void TWebSocketServer::Impl::Shut() {
    {
        std::lock_guard lock(mutex);
        active = false;
    }
    // Before the pool stops: no budget round may post to a client after it.
    TUnsentBudget::Process().RemoveSource(budget_source);
    TInputBudget::Process().RemoveSource(input_budget_source);
    for (const auto& listener : listeners) listener->Stop();
    listeners.clear();
    heartbeat.Stop();
    context.connections.SetAccepting(false);
    EndAllSockets();
    pool.Stop();  // waits for the handlers that still run
    EndWhatIsLeft();
}

TWebSocketServer::TWebSocketServer() : impl_(std::make_unique<Impl>(*this)) {}

TWebSocketServer::~TWebSocketServer() {
    try {
        SetActive(false);
    } catch (...) {
    }
}

void TWebSocketServer::SetPort(int port) {
    std::lock_guard lock(impl_->mutex);
    impl_->port = port;
}

int TWebSocketServer::Port() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->active ? impl_->bound_port : impl_->port;
}

void TWebSocketServer::SetHeartBeatInterval(std::chrono::milliseconds interval) {
    std::lock_guard lock(impl_->mutex);
    impl_->heartbeat_interval = interval;
}

void TWebSocketServer::SetUnfinishedMessageTimeout(std::chrono::milliseconds timeout) {
    impl_->context.limits.unfinished_message_timeout = timeout;
}

void TWebSocketServer::SetActive(bool active) {
    // Opening and closing take their time; the settings lock is not held
    // across them, because connection events may ask for Port() meanwhile.
    std::lock_guard transition(impl_->transition_mutex);
    if (active == Active()) return;
    if (active) {
        try {
            impl_->Open();
        } catch (...) {
            impl_->listeners.clear();
            throw;
        }
    } else {
        impl_->Shut();
    }
    const auto& event = active ? OnStartup : OnShutdown;
    try {
        if (event) event();
    } catch (...) {
    }
}

bool TWebSocketServer::Active() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->active;
}

int TWebSocketServer::Count() const { return impl_->context.connections.Count(); }

TWebSocketConnectionPtr TWebSocketServer::Item(int index) const { return impl_->context.connections.Item(index); }

std::vector<TWebSocketConnectionPtr> TWebSocketServer::Connections() const {
    return impl_->context.connections.Connections();
}

bool TWebSocketServer::WriteData(const std::string& guid, const std::string& text) {
    const auto session = impl_->context.connections.Find(guid);
    if (!session) return false;
    try {
        session->WriteData(text);
    } catch (const std::runtime_error&) {
        return false;  // it closed in between
    }
    return true;
}

}  // namespace sorvane
