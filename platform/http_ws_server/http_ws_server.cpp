/*
 * Forwards the owner's calls to a TServerCore that exists only while the server is active. Every
 * call copies the core's shared pointer under core_mutex_ and uses the copy after unlocking, so
 * the core stays alive for the call even if another thread deactivates meanwhile. WebSocket events
 * pass through the dispatcher wrapped so that exceptions go to OnException, and notices swallow
 * what their handlers throw.
 */
#include "platform/http_ws_server/http_ws_server.h"

#include <exception>

#include "platform/http_ws_server/event_dispatcher.h"
#include "platform/http_ws_server/server_core.h"
#include "platform/shared_text.h"

namespace sorvane {

THTTPWSServer::THTTPWSServer(TMainThreadQueue& events) : dispatcher_(std::make_unique<TEventDispatcher>(events)) {}

THTTPWSServer::~THTTPWSServer() {
    SetActive(false);
    dispatcher_.reset();  // drops queued events, waits for one that runs
}

void THTTPWSServer::SetActive(bool active) {
    std::shared_ptr<TServerCore> core;
    {
        std::lock_guard lock(core_mutex_);
        // Whether the server is active is whether core_ is set, so a call that asks for the
        // present state returns at once.
        if (active == static_cast<bool>(core_)) return;
        if (active) {
            core_ = std::make_shared<TServerCore>(*this, Port);
            core_->Run();
            return;
        }
        // The core leaves core_ under the lock, so Active reports false at once, while Close runs
        // outside it and does not block other callers that take core_mutex_.
        core = std::move(core_);
    }
    core->Close();
    // Sessions are cleared only after the core has closed.
    sessions_.Clear();
}

bool THTTPWSServer::Active() const {
    std::lock_guard lock(core_mutex_);
    return static_cast<bool>(core_);
}

int THTTPWSServer::BoundPort() const {
    std::lock_guard lock(core_mutex_);
    return core_ ? core_->BoundPort() : 0;
}

void THTTPWSServer::Broadcast(const std::string& text) {
    std::shared_ptr<TServerCore> core;
    {
        std::lock_guard lock(core_mutex_);
        core = core_;
    }
    // The text is copied once into a shared immutable string, and that pointer goes to the core.
    if (core) core->Broadcast(std::make_shared<const std::string>(text));
}

void THTTPWSServer::BroadcastState(const std::string& text) {
    std::shared_ptr<TServerCore> core;
    {
        std::lock_guard lock(core_mutex_);
        core = core_;
    }
    if (core) core->BroadcastState(MakeSharedText(text));
}

void THTTPWSServer::BroadcastPlace(const std::string& text, const std::string& place) {
    std::shared_ptr<TServerCore> core;
    {
        std::lock_guard lock(core_mutex_);
        core = core_;
    }
    if (core) core->BroadcastPlace(std::make_shared<const std::string>(text), place);
}

void THTTPWSServer::DisconnectAll() {
    std::shared_ptr<TServerCore> core;
    {
        std::lock_guard lock(core_mutex_);
        core = core_;
    }
    if (core) core->DisconnectAll();
}

std::size_t THTTPWSServer::WebSocketCount() const {
    std::lock_guard lock(core_mutex_);
    return core_ ? core_->LinkCount() : 0;
}

void THTTPWSServer::Notice(const std::string& line) {
    try {
        if (OnLog) OnLog(line);
    } catch (...) {
        // a notice is never worth failing the work that noticed it
    }
}

void THTTPWSServer::PeerNotice(const TLogKind& kind, const std::string& line) {
    // Without OnPeerLog the line goes to OnLog through Notice, and its kind is dropped.
    if (!OnPeerLog) return Notice(line);
    try {
        OnPeerLog(kind, line);
    } catch (...) {
    }
}

void THTTPWSServer::StopEvents() { dispatcher_->Close(); }

void THTTPWSServer::post_event(const TWSConnectionInfo& info,
                               std::function<void(THTTPWSServer&, const TWSConnectionInfo&)> event) {
    // info and event are captured by value because the event runs later on the queue's thread;
    // this stays valid since the destructor drops queued events before the server goes.
    dispatcher_->Post([this, info, event = std::move(event)] {
        try {
            event(*this, info);
        } catch (const std::exception& e) {
            report_exception(info, e.what());
        } catch (...) {
            report_exception(info, "Unknown exception");
        }
    });
}

void THTTPWSServer::resume_reading(const TWebSocketLink* link) {
    std::shared_ptr<TServerCore> core;
    {
        std::lock_guard lock(core_mutex_);
        core = core_;
    }
    if (core) core->ResumeReading(link);
}

void THTTPWSServer::report_exception(const TWSConnectionInfo& info, const std::string& message) {
    try {
        if (OnException) OnException(info, message);
    } catch (...) {
        // an exception handler that fails has nobody left to tell
    }
}

}  // namespace sorvane
