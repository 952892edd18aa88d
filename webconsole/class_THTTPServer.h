#pragma once
// The web console: a worker thread that owns the console's HTTP and WebSocket
// server, serves the pages and browser files, hands every operator change to
// the service core through callbacks and pushes live updates to the browsers.
#include <atomic>
#include <memory>
#include <string>

#include "platform/date_time.h"
#include "platform/http_ws_server/http_ws_server.h"
#include "platform/main_thread_queue.h"
#include "platform/thread.h"
#include "service/const_message_data.h"
#include "webconsole/console_callbacks.h"
#include "webconsole/console_icon.h"

namespace sorvane {

class THTTPWSServerThread {
public:
    // The server's WebSocket events run on `events`, which outlives the console.
    THTTPWSServerThread(bool CreateSuspended, TMainThreadQueue& events);

    void Start() { FThread.Start(); }
    void Terminate() { FThread.Terminate(); }
    void WaitFor() { FThread.WaitFor(); }
    bool Finished() const { return FThread.Finished(); }

    // Properties; set by the owner before the start and never changed after.
    void SetDebuglevel(int value) { Fdebuglevel = value; }
    void SetIcon(const TIcon* value) { FIcon = value; }
    void SetPort(int value) { FPort = value; }
    void SetDataList(std::shared_ptr<TMessageList> value) { FDataList = std::move(value); }
    void SetUsersList(std::shared_ptr<TUserList> value) { FUsersList = std::move(value); }
    void SetLoggingData(THTTPServerThreadLogging value);
    // Without it, peers' lines go to the logging callback like all others.
    void SetPeerLoggingData(THTTPServerThreadPeerLogging value) { FPeerLoggingData = std::move(value); }
    void SetNewAlarmData(THTTPServerThreadNewAlarm value) { FNewAlarmData = std::move(value); }
    void SetUpdateAlarmData(THTTPServerThreadUpdateAlarm value) { FUpdateAlarmData = std::move(value); }
    void SetUserLoginCheck(THTTPServerThreadUserLoginCheck value) { FUserLoginCheck = std::move(value); }
    void SetNewUserData(THTTPServerThreadUserNew value) { FNewUserData = std::move(value); }
    void SetResetUserData(THTTPServerThreadUserReset value) { FResetUserData = std::move(value); }
    void SetRemoveUserData(THTTPServerThreadUserRemove value) { FRemoveUserData = std::move(value); }
    void SetFileVersion(std::string value) { FFileVersion = std::move(value); }

    // The port the server listens on while it runs, else 0.
    int ListeningPort() const;
    // The server's HTTP sessions, for their settings (time-out, limits).
    THTTPSessionList& Sessions() { return FWSServer->Sessions(); }

    // Browser live updates; any thread. Full-table broadcasts asked for until
    // the next refresh pass are merged into one, built and sent by that pass.
    void send_alarm_data_ws_complete();
    void send_alarm_data_ws_update(const std::string& id);
    void send_connected_clients(int count);

    // The handler of every GET, POST and HEAD request.
    void WSServerCommandGet(TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo);

    // Used by the console's parts.
    void write_log(const std::string& text);
    // A line that a peer without a password caused: same text, limited in rate.
    void write_peer_log(const TLogKind& kind, const std::string& text);
    void do_new_alarm(const TFormMessageData& data);
    void create_icon(TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo);

    // Pages and page parts.
    void create_html_login(TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo);
    void create_html_home(TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo);
    void create_html_users(TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo);
    std::string create_html_alarm_table();
    std::string create_html_users_table();
    std::string create_json_alarm_table();
    std::string create_json_users_table();
    std::string create_js_websocket(const std::string& address);

private:
    void DoTerminate();
    void Execute();
    // Frees the server, on the destroying thread once the thread has ended
    // (whether or not the owner waited for it).
    void Destroy();
    void check_alarm_refresh();
    void send_wanted_alarm_table();
    void send_alarm_data_ws_table();
    std::string load_resource(const std::string& name);
    void hook_server_events();
    bool is_authenticated(const TRequestInfo& ARequestInfo, THTTPSessionPtr& found_session);
    // The console's routes: one table, which both the cross-site check and
    // the dispatch read (class_THTTPServer_routes.cpp).
    struct RouteCall;
    struct Route;
    static const Route* find_route(const std::string& uri);
    void route_login(RouteCall& call);
    void answer_users_table(TResponseInfo& AResponseInfo);
    void route_browser_file(const std::string& uri, TResponseInfo& AResponseInfo);
    bool refuse_cross_site(const TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo);

    // Server events.
    void WSServerCommandOther(TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo);
    void WSServerConnect(const TWSConnectionInfo& Connection);
    void WSServerDisconnect(const TWSConnectionInfo& Connection, int Code);
    void WSServerError(const TWSConnectionInfo& Connection, const std::string& Error);
    void WSServerException(const TWSConnectionInfo& Connection, const std::string& Message);
    void WSServerMessage(const TWSConnectionInfo& Connection, const std::string& Text);
    void WSServerBinary(const TWSConnectionInfo& Connection, std::size_t Size);
    void WSServerHandshakeRefused(const TWSConnectionInfo& Connection, const std::string& Origin,
                                  const std::string& Host);

    int FPort = 81;
    // The server's WebSocket events, and so every WSServer* handler but the
    // two request handlers, run on this queue's thread only.
    TMainThreadQueue& FEvents;
    std::unique_ptr<THTTPWSServer> FWSServer;
    std::shared_ptr<TMessageList> FDataList;
    std::shared_ptr<TUserList> FUsersList;
    int Fsleep_msec = 50;
    int Fdebuglevel = 0;
    const TIcon* FIcon = nullptr;
    // Browser files, read once by the constructor; an answer refers to one and
    // copies it into its body.
    std::shared_ptr<const std::string> Fjquery_ui_css;
    std::shared_ptr<const std::string> Fjquery_ui_js;
    std::shared_ptr<const std::string> Fjquery_js;
    TDateTime FlastcheckTime = 0;
    std::shared_ptr<const std::string> Fui_icons_444444_256x240_png;
    std::shared_ptr<const std::string> Fui_icons_555555_256x240_png;
    std::shared_ptr<const std::string> Fui_icons_777620_256x240_png;
    std::shared_ptr<const std::string> Fui_icons_777777_256x240_png;
    std::shared_ptr<const std::string> Fui_icons_CC0000_256x240_png;
    std::shared_ptr<const std::string> Fui_icons_FFFFFF_256x240_png;
    std::string FFileVersion;
    std::atomic<int> Fconnected_clients{0};
    // Set by any thread that asks for the full table, taken by the console thread.
    std::atomic<bool> Falarm_table_wanted{false};
    THTTPServerThreadLogging FLoggingData;
    THTTPServerThreadPeerLogging FPeerLoggingData;
    THTTPServerThreadNewAlarm FNewAlarmData;
    THTTPServerThreadUpdateAlarm FUpdateAlarmData;
    THTTPServerThreadUserNew FNewUserData;
    THTTPServerThreadUserReset FResetUserData;
    THTTPServerThreadUserRemove FRemoveUserData;
    THTTPServerThreadUserLoginCheck FUserLoginCheck;
    // Last, so that it goes first: it joins the body while the members above
    // are still whole.
    TThread FThread{[this] { Execute(); }, [this] { DoTerminate(); }, [this] { Destroy(); }};
};

}  // namespace sorvane
