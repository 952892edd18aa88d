// The console thread: construction, the thread body with its refresh pass,
// the end step and the small operations the other console parts share.
#include "webconsole/class_THTTPServer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <thread>

#include "webconsole/console_resources.h"

namespace sorvane {
namespace {

constexpr double kMillisecondsPerDay = 86400000.0;

// Whole milliseconds between two moments, without sign: a clock set back
// counts as time that has passed.
long long elapsed_msec(TDateTime from, TDateTime to) {
    // The value is rounded to whole milliseconds before the sign is dropped. For example, going
    // from 10:00:00.000 back to 09:59:59.900 gives −100, and then 100.
    return std::llabs(std::llround((to - from) * kMillisecondsPerDay));
}

}  // namespace

// The server is fully set up before Start: events hooked, sessions expiring after 1 800 000 ms (30
// minutes), session login on, and every browser file loaded. With CreateSuspended set, the owner
// sets the properties and then calls Start itself.
THTTPWSServerThread::THTTPWSServerThread(bool CreateSuspended, TMainThreadQueue& events) : FEvents(events) {
    FPort = 81;
    Fsleep_msec = 50;
    FlastcheckTime = Now();
    Fconnected_clients = 0;
    FWSServer = std::make_unique<THTTPWSServer>(FEvents);
    hook_server_events();
    FWSServer->SessionState = true;
    FWSServer->Sessions().SetTimeOut(std::chrono::milliseconds(1800000));
    FWSServer->AutoStartSession = true;
    FWSServer->AuthenticationSessionEnabled = true;
    FWSServer->AuthenticationEnabled = false;
    FWSServer->RaiseDisconnectExceptions = false;
    // Only the console's own home page opens the browser WebSocket; a page of
    // another site must not read the live table.
    FWSServer->RefuseForeignOriginWebSockets = true;
    // Each browser file is read once into a shared, immutable string, and route_browser_file hands
    // that string to the answers.
    auto load = [this](const char* name) { return std::make_shared<const std::string>(load_resource(name)); };
    Fjquery_ui_css = load("JQUERY_UI_CSS");
    Fjquery_ui_js = load("JQUERY_UI_JS");
    Fjquery_js = load("JQUERY_JS");
    Fui_icons_444444_256x240_png = load("UI_ICONS_444444_256x240_PNG");
    Fui_icons_555555_256x240_png = load("UI_ICONS_555555_256x240_PNG");
    Fui_icons_777620_256x240_png = load("UI_ICONS_777620_256x240_PNG");
    Fui_icons_777777_256x240_png = load("UI_ICONS_777777_256x240_PNG");
    Fui_icons_CC0000_256x240_png = load("UI_ICONS_CC0000_256x240_PNG");
    Fui_icons_FFFFFF_256x240_png = load("UI_ICONS_FFFFFF_256x240_PNG");
    // Starting last means the thread body's SetActive runs only after every field above has been
    // set.
    if (!CreateSuspended) Start();
}

// Runs as the thread's destroy step. Once FWSServer is null it returns at once, so a repeated call
// does nothing.
void THTTPWSServerThread::Destroy() {
    if (!FWSServer) return;  // the constructor failed before it made one
    try {
        // Events still queued for the main thread call back into this object
        // and its server; they must find the console gone before any of it goes.
        FWSServer->StopEvents();
        // Moving the server out first leaves FWSServer null while the server's destructor runs, so
        // ListeningPort and a repeat of this method both see no server.
        std::unique_ptr<THTTPWSServer> server = std::move(FWSServer);
        server.reset();
    } catch (const std::exception& e) {
        write_log(std::string("!!! Error Destroy:") + e.what());
    }
}

// Each event reaches a member handler through a lambda that captures this, so the handlers are
// valid only while this object lives. Lines caused by peers go to write_peer_log; the server's own
// lines go to write_log.
void THTTPWSServerThread::hook_server_events() {
    FWSServer->OnCommandGet = [this](TRequestInfo& request, TResponseInfo& response) {
        WSServerCommandGet(request, response);
    };
    FWSServer->OnCommandOther = [this](TRequestInfo& request, TResponseInfo& response) {
        WSServerCommandOther(request, response);
    };
    FWSServer->OnConnect = [this](const TWSConnectionInfo& c) { WSServerConnect(c); };
    FWSServer->OnDisconnect = [this](const TWSConnectionInfo& c, int code) { WSServerDisconnect(c, code); };
    FWSServer->OnError = [this](const TWSConnectionInfo& c, const std::string& e) { WSServerError(c, e); };
    FWSServer->OnException = [this](const TWSConnectionInfo& c, const std::string& m) { WSServerException(c, m); };
    FWSServer->OnMessage = [this](const TWSConnectionInfo& c, const std::string& t) { WSServerMessage(c, t); };
    FWSServer->OnBinary = [this](const TWSConnectionInfo& c, std::size_t size) { WSServerBinary(c, size); };
    FWSServer->OnLog = [this](const std::string& line) { write_log(line); };
    FWSServer->OnPeerLog = [this](const TLogKind& kind, const std::string& line) { write_peer_log(kind, line); };
    FWSServer->OnHandshakeRefused = [this](const TWSConnectionInfo& c, const std::string& origin,
                                           const std::string& host) { WSServerHandshakeRefused(c, origin, host); };
}

// With an empty callback, write_log drops every line.
void THTTPWSServerThread::SetLoggingData(THTTPServerThreadLogging value) { FLoggingData = std::move(value); }

// Gives 0 when no server exists, as after Destroy; otherwise it gives whatever BoundPort reports.
int THTTPWSServerThread::ListeningPort() const { return FWSServer ? FWSServer->BoundPort() : 0; }

std::string THTTPWSServerThread::load_resource(const std::string& name) {
    return read_embedded_file(console_embedded_files(), name);
}

// Thread body: it starts listening on FPort, then wakes every Fsleep_msec (50 ms by default). Once
// more than 99 ms have passed, it runs the refresh pass, so with 50 ms sleeps that is about every
// second wake-up. An exception ends the body after one log line.
void THTTPWSServerThread::Execute() {
    if (Fdebuglevel > 4) write_log("Execute");
    try {
        FWSServer->Port = FPort;
        FWSServer->SetActive(true);
        while (!FThread.Terminated()) {
            if (elapsed_msec(FlastcheckTime, Now()) > 99) {
                // First the merged full-table broadcast, if any thread asked for one since the
                // last pass, then the single-message updates flagged in the list.
                send_wanted_alarm_table();
                check_alarm_refresh();
                // Taken after the work, so the 99 ms gap counts from the end of the pass.
                FlastcheckTime = Now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(Fsleep_msec));
            // Checked again after the sleep, so a Terminate that arrives during the sleep ends the
            // loop without one more pass.
            if (FThread.Terminated()) break;
        }
    } catch (const std::exception& e) {
        write_log(std::string("!!! Error Execute:") + e.what());
    }
}

// The list's lock is held for the whole scan, so the do_refresh flags are read and cleared under
// it. Each flag is cleared before its update is sent, so one flag yields one update. Without a
// data list, the pass does nothing.
void THTTPWSServerThread::check_alarm_refresh() {
    if (!FDataList) return;
    auto locked = FDataList->LockList();
    const std::size_t count = locked->size();
    for (std::size_t i = 0; i < count; ++i) {
        TServerMessageClass& message = *locked.items()[i];
        if (!message.do_refresh) continue;
        message.do_refresh = false;
        send_alarm_data_ws_update(message.ID);
    }
}

// Termination step: the watchdog and heartbeat are turned off, then every client is disconnected,
// and then the server stops listening. A failure at any step is logged and ends the sequence.
void THTTPWSServerThread::DoTerminate() {
    try {
        FWSServer->WatchDogEnabled = false;
        FWSServer->HeartBeatEnabled = false;
        FWSServer->DisconnectAll();
        FWSServer->SetActive(false);
    } catch (const std::exception& e) {
        write_log(std::string("!!! Error DoTerminate:") + e.what());
    }
}

void THTTPWSServerThread::write_log(const std::string& text) {
    if (FLoggingData) FLoggingData(text);
}

// Without a peer callback, the same text goes to the ordinary log.
void THTTPWSServerThread::write_peer_log(const TLogKind& kind, const std::string& text) {
    if (FPeerLoggingData)
        FPeerLoggingData(kind, text);
    else
        write_log(text);
}

// Only forwards the data; with no callback set, an alarm posted from the form is dropped.
void THTTPWSServerThread::do_new_alarm(const TFormMessageData& data) {
    if (FNewAlarmData) FNewAlarmData(data);
}

// Serves the configured icon as image/x-icon. With no icon set, or a throwing SaveToStream, the
// error is only logged and the response is left as it was.
void THTTPWSServerThread::create_icon(TRequestInfo&, TResponseInfo& AResponseInfo) {
    try {
        if (!FIcon) throw std::runtime_error("no icon");
        auto stream = std::make_shared<const std::string>(FIcon->SaveToStream());
        AResponseInfo.ContentStream = std::move(stream);
        AResponseInfo.ContentType = "image/x-icon";
    } catch (const std::exception& e) {
        write_log("!! create_icon:[" + std::string(e.what()) + "]");
    }
}

}  // namespace sorvane
