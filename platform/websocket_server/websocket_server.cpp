#include "platform/websocket_server/websocket_server.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/websocket_server/heartbeat_thread.h"
#include "platform/websocket_server/io_pool.h"
#include "platform/websocket_server/listener.h"
#include "platform/websocket_server/open_file_limit.h"
#include "platform/websocket_server/server_context.h"
#include "platform/websocket_server/session.h"

namespace sorvane {

using tcp = boost::asio::ip::tcp;

namespace {
constexpr int kPoolThreads = 32;
// Closing: how long clients get to answer the close frame, and how long the
// forced end may take after that; together well inside two seconds.
constexpr std::chrono::milliseconds kPoliteCloseWait{1000};
constexpr std::chrono::milliseconds kForcedCloseWait{700};
}  // namespace

struct TWebSocketServer::Impl {
    explicit Impl(TWebSocketServer& owner) : owner(owner), context(owner) { context.pool = &pool; }

    void Open();
    void Shut();
    void StartListening(int wanted_port);
    void Beat();
    void EndAllSockets();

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
    std::vector<std::shared_ptr<Listener>> listeners;
    HeartbeatThread heartbeat;
};

void TWebSocketServer::Impl::StartListening(int wanted_port) {
    RaiseOpenFileLimit();
    auto v4 = std::make_shared<Listener>(pool, context, tcp::endpoint(tcp::v4(), static_cast<unsigned short>(wanted_port)));
    const unsigned short actual = v4->LocalPort();
    listeners.push_back(v4);
    {
        std::lock_guard lock(mutex);
        bound_port = actual;
    }
    try {
        listeners.push_back(std::make_shared<Listener>(pool, context, tcp::endpoint(tcp::v6(), actual)));
    } catch (const std::system_error&) {
        // A machine without IPv6 still serves IPv4.
    }
}

void TWebSocketServer::Impl::Open() {
    int wanted_port;
    std::chrono::milliseconds interval;
    {
        std::lock_guard lock(mutex);
        wanted_port = port;
        interval = heartbeat_interval;
    }
    if (wanted_port < 0 || wanted_port > 65535) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "port");
    }
    StartListening(wanted_port);  // throws before anything runs
    pool.Start();
    context.connections.SetAccepting(true);
    for (const auto& listener : listeners) listener->Start();
    heartbeat.Start(interval, [this] { Beat(); });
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
    const auto start = std::chrono::steady_clock::now();
    context.sockets.CloseAllForShutdown();
    if (context.sockets.WaitUntilEmpty(start + kPoliteCloseWait)) return;
    context.sockets.HardCloseAll();
    context.sockets.WaitUntilEmpty(start + kPoliteCloseWait + kForcedCloseWait);
    // Whatever is left is still held by a caller (a connection taken with
    // Item): it is closed and refuses every write.
}

void TWebSocketServer::Impl::Shut() {
    {
        std::lock_guard lock(mutex);
        active = false;
    }
    for (const auto& listener : listeners) listener->Stop();
    listeners.clear();
    heartbeat.Stop();
    context.connections.SetAccepting(false);
    EndAllSockets();
    pool.Stop();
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
