#pragma once
// The service module: owns the workers, the client channel and the two shared
// lists, and carries out everything the console and the clients ask for.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/checked_mutex.h"
#include "platform/client_slots.h"
#include "platform/fault_notice.h"
#include "platform/log_kind.h"
#include "platform/main_thread_queue.h"
#include "platform/service_host.h"
#include "platform/websocket_server/websocket_server.h"
#include "service/client_list.h"
#include "service/const_message_data.h"

namespace sorvane {

class TLoggingThread;
class TSQLiteThread;
class THTTPWSServerThread;

class TSorvaneServerService : public TService {
public:
    // Runs the create handler; program_file is the full path of the program.
    // The console's WebSocket events run on main_queue, which outlives the module.
    TSorvaneServerService(std::string program_file, TMainThreadQueue& main_queue);
    // Runs the destroy handler.
    ~TSorvaneServerService() override;

    // Lifecycle handlers, called by the service host.
    void ServiceStart(bool& Started) override;
    void ServiceStop(bool& Stopped) override;
    void ServicePause(bool& Paused) override;
    void ServiceContinue(bool& Continued) override;
    void ServiceShutdown() override;
    void ServiceDestroy();
    void ServiceAfterInstall() override {}
    void ServiceAfterUninstall() override {}

    // The console's callbacks: the module binds them when it starts the
    // console, which calls them on its request threads (logging on any).
    void HTTPServerLogging(const std::string& text);
    void HTTPServerPeerLogging(const TLogKind& kind, const std::string& text);
    void HTTPServerNewAlarm(TFormMessageData data);
    void HTTPServerUpdateAlarm(std::string id, std::string action);
    void HTTPServerUserNew(std::string username, bool& valid);
    void HTTPServerUserReset(std::string userid, std::string password, std::string password2, bool& valid);
    void HTTPServerUserRemove(std::string userid, bool& valid);
    void HTTPServerUserLoginCheck(std::string username, std::string password, bool& valid);

private:
    // Tests and benchmarks reach the parts below through it alone.
    friend struct TServiceTestAccess;

    void ServiceCreate();
    // Logging: one line to the log writer; dropped when it does not exist.
    void log(const std::string& text);
    // A line that a peer without a password caused: limited in rate by kind.
    void log_limited(const TLogKind& kind, const std::string& text);
    void SQLiteLogging(const std::string& text);

    // Messages and delivery bookkeeping.
    void set_message_sent(const std::string& message_id, const std::string& client_id);
    void set_message_received(const std::string& message_id, const std::string& client_id);
    void set_message_confirmed(const std::string& message_id, const std::string& client_id);
    void clear_current_alarms();
    // The message list as JSON text.
    std::string get_current_alarms_json();
    // The list as the clients get it now: built once per version of the
    // message list and shared until the next change.
    TClientListPtr current_client_list();
    void send_current_alarms_to_all();
    void reload_users_list();

    // The workers as they are now; empty once ended. A caller keeps its copy
    // alive for as long as it uses it.
    std::shared_ptr<TSQLiteThread> sqlite_thread() const;
    std::shared_ptr<THTTPWSServerThread> console_thread() const;

    TWebSocketServer sgcWebSocketServer1;
    std::shared_ptr<TMessageList> FCurrentAlarms;
    // Guarded by FCurrentAlarms's lock: the version of its content, counted up
    // by every change a client would see, and the list last built for the
    // clients. A client server connection drops a list older than one it has
    // taken, so passes that overtake each other never leave it on an older one.
    std::uint64_t FAlarmsVersion = 1;
    TClientListPtr FClientList;
    // Guarded by FCurrentAlarms's lock as well: the slots of the connected
    // clients that the delivery lists record.
    TClientSlots FClientSlots;
    // Tests pause here, between building a list and queueing it, to make
    // passes overtake each other.
    std::function<void()> FClientListBuilt;
    // Set by the stop handler before it closes the client server, read by the
    // client threads: from then on client reports are no longer recorded, and
    // one under way is left where it is, because what it would record is
    // freed with the message list a moment later and the close waits for it.
    std::atomic<bool> FReportsEnded{false};
    std::shared_ptr<TUserList> FUsersList;

    // Configuration, folders and version.
    static std::string get_special_folder_path(int folder);
    static void get_file_version(const std::string& file_name, std::uint16_t& major, std::uint16_t& minor,
                                 std::uint16_t& release, std::uint16_t& build);
    int ini_get_debug_level() const;
    bool ini_has_log_dir() const;
    std::string ini_get_log_dir() const;
    bool ini_has_db_dir() const;
    std::string ini_get_db_dir() const;
    bool ini_has_webport() const;
    int ini_get_webport() const;
    bool ini_has_socketport() const;
    int ini_get_socketport() const;

    static std::string create_message_id();
    // Records the clients as sent for the messages of that list that are
    // still current, each in the delivery list of the kind they got; in one
    // locked step for many clients.
    void set_list_sent(const TClientList& list, const std::vector<std::string>& client_ids);
    // The same, but false at once, nothing recorded, when another thread holds the list.
    bool try_set_list_sent(const TClientList& list, const std::vector<std::string>& client_ids);
    // Their common part, with the list's lock held.
    void add_list_sent(TMessageList::Locked& locked, const TClientList& list,
                       const std::vector<std::string>& client_ids);
    // The client has gone: the delivery lists keep it as a number only.
    void release_client(const std::string& client_id);
    // Records clients as sent for a list once the list's write to them has
    // completed; a list replaced by a newer one before its write began, or
    // whose write failed or was cut by a close, records nothing.
    class ListSent;

    // Client channel events.
    void sgcWebSocketServer1Connect(const TWebSocketConnectionPtr& Connection);
    void sgcWebSocketServer1Startup();
    void sgcWebSocketServer1Shutdown();
    void sgcWebSocketServer1Message(const TWebSocketConnectionPtr& Connection, const std::string& Text);
    void sgcWebSocketServer1Disconnect(const TWebSocketConnectionPtr& Connection, int Code);
    void sgcWebSocketServer1Error(const TWebSocketConnectionPtr& Connection, const std::string& Error);
    void sgcWebSocketServer1Exception(const TWebSocketConnectionPtr& Connection, const std::exception& E);
    void sgcWebSocketServer1BeforeHeartBeat(const TWebSocketConnectionPtr& Connection, bool& Handled);

    // The user operations behind the console's callbacks.
    bool new_user(const std::string& username);
    bool reset_user_password(const std::string& userid, const std::string& password, const std::string& password2);
    bool remove_user(const std::string& userid);
    void clear_users_list();

    std::shared_ptr<TLoggingThread> logging_thread() const;

    int FWebPort = 8001;
    int FWebSocketPort = 8000;
    int Fdebuglevel = 0;
    std::string FFileversion;
    std::string Fpath_appdata;
    std::string Fpath_appdata_common;
    std::string Fpath_appdata_common_log;
    std::string Fpath_appdata_common_db;

    std::string ini_path() const;
    void create_data_folder();
    void bind_client_server_events();
    void end_logging_thread();
    // Steps that belong to the user store and the web console.
    void start_user_store();
    void end_user_store();
    void start_web_console();
    void end_web_console();
    void console_send_alarm_table();
    void console_send_connected_clients(int count);
    // Tells the console how many clients are connected now.
    void send_client_count();

    // Stamps the last login; a failure (a full disk, a read-only file) does
    // not end the login, and is told once until a stamp succeeds again.
    void stamp_last_login(TSQLiteThread& store, const std::string& username);

    std::string program_file_;
    TMainThreadQueue& main_queue_;
    // Told in the log and on stderr like the other storage faults. The lock
    // guards the notice alone; nothing is logged while it is held.
    std::mutex stamp_notice_mutex_;
    TFaultNotice stamp_notice_;
    // Held by new_user from its name look-up to its insertion, so that
    // concurrent creations of one name in different letter cases see each
    // other. Taken before the user store's own lock, never inside it.
    std::mutex new_user_mutex_;
    mutable TCheckedMutex<> workers_mutex_;
    // Held while a client count is read and handed to the console; taken
    // before workers_mutex_, never the other way round.
    TCheckedMutex<> client_count_mutex_;
    std::shared_ptr<TLoggingThread> FLoggingThread;
    std::shared_ptr<TSQLiteThread> FSQLiteThread;
    std::shared_ptr<THTTPWSServerThread> FHTTPWSServerThread;
};

}  // namespace sorvane
