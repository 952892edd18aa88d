// The client channel: the desktop clients' WebSocket events, the message list
// as JSON and the send to every client.
#include <cassert>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/log_excerpt.h"
#include "platform/shared_text.h"
#include "service/Unit1.h"
#include "service/client_log_kinds.h"
#include "service/client_report.h"
#include "service/message_json.h"

namespace sorvane {

void TSorvaneServerService::bind_client_server_events() {
    auto& server = sgcWebSocketServer1;
    server.OnStartup = [this] { sgcWebSocketServer1Startup(); };
    server.OnShutdown = [this] { sgcWebSocketServer1Shutdown(); };
    server.OnConnect = [this](const TWebSocketConnectionPtr& c) { sgcWebSocketServer1Connect(c); };
    server.OnMessage = [this](const TWebSocketConnectionPtr& c, const std::string& text) {
        sgcWebSocketServer1Message(c, text);
    };
    server.OnDisconnect = [this](const TWebSocketConnectionPtr& c, int code) {
        sgcWebSocketServer1Disconnect(c, code);
    };
    server.OnError = [this](const TWebSocketConnectionPtr& c, const std::string& error) {
        sgcWebSocketServer1Error(c, error);
    };
    server.OnException = [this](const TWebSocketConnectionPtr& c, const std::exception& e) {
        sgcWebSocketServer1Exception(c, e);
    };
    server.OnBeforeHeartBeat = [this](const TWebSocketConnectionPtr& c, bool& handled) {
        sgcWebSocketServer1BeforeHeartBeat(c, handled);
    };
    server.OnLog = [this](const std::string& line) { log(line); };
    server.OnPeerLog = [this](const TLogKind& kind, const std::string& line) { log_limited(kind, line); };
}

std::string TSorvaneServerService::get_current_alarms_json() {
    std::string out = "{\"items\":[";
    if (FCurrentAlarms) {
        auto locked = FCurrentAlarms->LockList();
        bool first = true;
        for (const auto& message : locked.items()) {
            if (!first) out.push_back(',');
            first = false;
            append_message_json(out, *message);
        }
    }
    out += "]}";
    return out;
}

TClientListPtr TSorvaneServerService::current_client_list() {
    if (!FCurrentAlarms)
        return std::make_shared<const TClientList>(TClientList{0, MakeSharedText(get_current_alarms_json()), {}});
    auto locked = FCurrentAlarms->LockList();
    if (FClientList && FClientList->version == FAlarmsVersion) return FClientList;
    auto list = std::make_shared<TClientList>();
    list->version = FAlarmsVersion;
    list->text = MakeSharedText(get_current_alarms_json());
    list->messages.reserve(locked->size());
    for (const auto& message : locked.items()) list->messages.push_back({message->ID, is_active(message->MessageType)});
    FClientList = std::move(list);
    return FClientList;
}

class TSorvaneServerService::ListSent : public TStateWritten {
public:
    ListSent(TSorvaneServerService& service, TClientListPtr list) : service_(service), list_(std::move(list)) {}
    // On a connection thread, for the clients of that thread whose writes of
    // the list have completed since it was last told: one locked step for all.
    bool Written(const std::vector<TWebSocketConnectionPtr>& connections, bool may_wait) const override {
        std::vector<std::string> clients;
        clients.reserve(connections.size());
        for (const TWebSocketConnectionPtr& connection : connections) clients.push_back(connection->Guid());
        if (may_wait) {
            service_.set_list_sent(*list_, clients);
            return true;
        }
        return service_.try_set_list_sent(*list_, clients);
    }

private:
    TSorvaneServerService& service_;  // outlives every connection
    const TClientListPtr list_;
};

void TSorvaneServerService::sgcWebSocketServer1Startup() { log("StartUp"); }
void TSorvaneServerService::sgcWebSocketServer1Shutdown() { log("Shutdown"); }

void TSorvaneServerService::send_client_count() {
    // Counted and told in one step: of clients that come and go at the same
    // moment, the last to tell the console counts after all the others.
    assert(!workers_mutex_.HeldHere());
    std::lock_guard lock(client_count_mutex_);
    console_send_connected_clients(sgcWebSocketServer1.Count());
}

void TSorvaneServerService::sgcWebSocketServer1Connect(const TWebSocketConnectionPtr& Connection) {
    send_client_count();
    log_limited(kClientConnectLine, "Connect: " + Connection->IP() + "   " + Connection->Guid());
    const TClientListPtr list = current_client_list();
    if (FClientListBuilt) FClientListBuilt();
    // Throws when the connection has closed meanwhile: it is not recorded then.
    // It is recorded once the whole list has been written; a pass that hands
    // it a newer list before this one's write begins records that one instead.
    Connection->WriteState(list->text, list->version, TStateWrittenPtr(new ListSent(*this, list)));
}

void TSorvaneServerService::sgcWebSocketServer1Message(const TWebSocketConnectionPtr& Connection,
                                                       const std::string& Text) {
    if (Text == "ping") {
        Connection->SetLastPong(Now());
        Connection->WriteData(std::string("pong"));
        return;
    }
    // A stop drops the reports that arrive from then on, and leaves one under
    // way between two identifiers: a large report can take seconds, and the
    // stop would wait for it.
    if (FReportsEnded) return;
    const auto report = parse_client_report(Text);
    if (!report || FReportsEnded) return;
    if (report->guid && Fdebuglevel > 2) log("guid:" + log_excerpt(*report->guid));
    for (const std::string& id : report->received) {
        if (FReportsEnded) return;
        if (Fdebuglevel > 2) log("received Msg-ID:" + log_excerpt(id));
        set_message_received(id, Connection->Guid());
    }
    if (report->confirm && !FReportsEnded) {
        if (Fdebuglevel > 2) log("confirm Msg-ID:" + log_excerpt(*report->confirm));
        set_message_confirmed(*report->confirm, Connection->Guid());
    }
}

void TSorvaneServerService::sgcWebSocketServer1Disconnect(const TWebSocketConnectionPtr& Connection, int) {
    // Nothing records this connection any more: its events have run, and
    // every write of it that completed has been recorded before this event.
    release_client(Connection->Guid());
    // The closing connection is no longer counted here.
    send_client_count();
}

void TSorvaneServerService::sgcWebSocketServer1Error(const TWebSocketConnectionPtr&, const std::string&) {
    log_limited(kClientErrorLine, "Error");
}

void TSorvaneServerService::sgcWebSocketServer1Exception(const TWebSocketConnectionPtr&, const std::exception& E) {
    log_limited(kClientExceptionLine, std::string("Exception:") + E.what());
}

void TSorvaneServerService::sgcWebSocketServer1BeforeHeartBeat(const TWebSocketConnectionPtr& Connection,
                                                               bool& Handled) {
    Connection->WriteData(std::string("ping"));
    Connection->SetLastPing(Now());
    Handled = true;
}

void TSorvaneServerService::send_current_alarms_to_all() {
    const auto start = std::chrono::steady_clock::now();
    try {
        const TClientListPtr list = current_client_list();
        if (FClientListBuilt) FClientListBuilt();
        // One copy of the connections for the whole pass: walking the live
        // list by position would skip a client each time one before it closes.
        const std::vector<TWebSocketConnectionPtr> connections = sgcWebSocketServer1.Connections();
        // Each client is recorded on its own thread once the list's write to
        // it has completed, so the writes here wait for no bookkeeping; a list
        // that a newer one replaces before it goes out, or whose write fails,
        // records nothing.
        const TStateWrittenPtr sent(new ListSent(*this, list));
        for (const TWebSocketConnectionPtr& connection : connections) {
            try {
                // A client that a later pass or its connect has already
                // handed a newer list keeps that one.
                connection->WriteState(list->text, list->version, sent);
            } catch (const std::runtime_error&) {
                // closed since the copy was taken: nothing is sent, nothing is recorded
            }
        }
        const auto msec =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        log("send_current_alarms_to_all: [" + std::to_string(msec) + " msec] Clients: [" +
            std::to_string(connections.size()) + "]");
    } catch (const std::exception& e) {
        log(std::string("!!! Error send_current_alarms_to_all:") + e.what());
    }
}

}  // namespace sorvane
