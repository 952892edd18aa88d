// The service module's lifecycle: create, start, stop, pause, continue,
// shutdown and destroy, and the log adapters.
#include "service/Unit1.h"

#include <cerrno>

#include "logging/class_TLoggingThread.h"
#include "platform/fault_notice.h"
#include "platform/file_version.h"
#include "platform/folders.h"

namespace sorvane {

TSorvaneServerService::TSorvaneServerService(std::string program_file, TMainThreadQueue& main_queue)
    : program_file_(std::move(program_file)), main_queue_(main_queue) {
    bind_client_server_events();
    ServiceCreate();
}

TSorvaneServerService::~TSorvaneServerService() {
    ServiceDestroy();
    // After a system shutdown the stop handler never ran: the channel and the
    // console still run here and must end before the fields they use go away.
    sgcWebSocketServer1.SetActive(false);
    end_web_console();
}

std::shared_ptr<TLoggingThread> TSorvaneServerService::logging_thread() const {
    std::lock_guard lock(workers_mutex_);
    return FLoggingThread;
}

void TSorvaneServerService::log(const std::string& text) {
    if (auto writer = logging_thread()) writer->insert(text);
}

void TSorvaneServerService::log_limited(const TLogKind& kind, const std::string& text) {
    if (auto writer = logging_thread()) writer->insert_limited(kind, text);
}

void TSorvaneServerService::SQLiteLogging(const std::string& text) { log("DB: " + text); }
void TSorvaneServerService::HTTPServerLogging(const std::string& text) { log("HTTP: " + text); }
void TSorvaneServerService::HTTPServerPeerLogging(const TLogKind& kind, const std::string& text) {
    log_limited(PrefixedLogKind("HTTP: ", kind), "HTTP: " + text);
}

void TSorvaneServerService::ServiceCreate() {
    Fpath_appdata = ExtractFilePath(program_file_);
    Fpath_appdata_common = IncludeTrailingPathDelimiter(get_special_folder_path(35)) + "SorvaneServer" + kPathDelim;
    Fpath_appdata_common_log = Fpath_appdata_common + "log" + kPathDelim;
    Fpath_appdata_common_db = Fpath_appdata_common;
    FWebPort = 8001;
    FWebSocketPort = 8000;
    Fdebuglevel = ini_get_debug_level();
    if (ini_has_log_dir()) Fpath_appdata_common_log = ini_get_log_dir();
    if (ini_has_db_dir()) Fpath_appdata_common_db = ini_get_db_dir();
    std::uint16_t major = 0, minor = 0, release = 0, build = 0;
    get_file_version(program_file_, major, minor, release, build);
    FFileversion = FormatFileVersion({major, minor, release, build});
    create_data_folder();
    // A log folder that cannot be created is told by the log writer, which
    // tries again before every write.
    if (!DirectoryExists(Fpath_appdata_common_log)) CreateDir(Fpath_appdata_common_log);

    auto writer = std::make_shared<TLoggingThread>(true);
    writer->set_filedir(Fpath_appdata_common_log);
    writer->set_filename("SorvaneServer");
    writer->Start();
    {
        std::lock_guard lock(workers_mutex_);
        FLoggingThread = writer;
    }
    log("Version:[" + FFileversion + "]");

    FCurrentAlarms = std::make_shared<TMessageList>();
    FUsersList = std::make_shared<TUserList>();
    start_user_store();

    if (ini_has_webport()) {
        FWebPort = ini_get_webport();
        log("ini => WebPort:[" + std::to_string(FWebPort) + "]");
    }
    if (ini_has_socketport()) {
        FWebSocketPort = ini_get_socketport();
        log("ini => SocketPort:[" + std::to_string(FWebSocketPort) + "]");
    }
    if (Fdebuglevel > 0) log("ini => DebugLevel:[" + std::to_string(Fdebuglevel) + "]");
}

// Without its data folder the program runs on, but the user store cannot open
// its database and the log may have nowhere to go: so the fault is told on
// stderr. The folder is needed only now, at the start; nothing tries again
// later, so no later line can say that it has cleared.
void TSorvaneServerService::create_data_folder() {
    if (DirectoryExists(Fpath_appdata_common) || CreateDir(Fpath_appdata_common)) return;
    WriteStderrLine("Sorvane Server: cannot create the data folder " + Fpath_appdata_common + ": " +
                    SystemErrorText(errno));
}

void TSorvaneServerService::ServiceStart(bool& Started) {
    Started = true;
    log("ServiceStart");
    try {
        log("Socket Port:" + std::to_string(FWebSocketPort));
        sgcWebSocketServer1.SetPort(FWebSocketPort);
        sgcWebSocketServer1.SetActive(true);
    } catch (const std::exception& e) {
        log(std::string("!!! Error ServiceStart:") + e.what());
    }
    try {
        start_web_console();
    } catch (const std::exception& e) {
        log(std::string("!!! Error ServiceStart:") + e.what());
    }
}

void TSorvaneServerService::ServiceStop(bool& Stopped) {
    // Reports end before the stop's first line: a report recorded after that
    // line was past its look at the stop, one identifier at most per client.
    FReportsEnded = true;
    if (Fdebuglevel > 4) log("ServiceStop");
    Stopped = true;
    sgcWebSocketServer1.SetActive(false);
    if (Fdebuglevel > 4) log("ServiceStop 1");
    end_web_console();
    if (Fdebuglevel > 4) log("ServiceStop 2");
    clear_current_alarms();
    FCurrentAlarms.reset();
    clear_users_list();
    FUsersList.reset();
    if (Fdebuglevel > 4) log("ServiceStop 3");
    try {
        end_logging_thread();
    } catch (...) {
    }
}

void TSorvaneServerService::ServicePause(bool& Paused) {
    log("ServicePause");
    Paused = true;
}

void TSorvaneServerService::ServiceContinue(bool& Continued) {
    log("ServiceContinue");
    Continued = true;
}

void TSorvaneServerService::ServiceShutdown() { log("ServiceShutdown"); }

void TSorvaneServerService::ServiceDestroy() {
    end_user_store();
    end_logging_thread();
}

// Takes the writer away first, so that later log calls find none and drop
// their line; its end step writes what was queued until then.
void TSorvaneServerService::end_logging_thread() {
    std::shared_ptr<TLoggingThread> writer;
    {
        std::lock_guard lock(workers_mutex_);
        writer.swap(FLoggingThread);
    }
    if (writer) {
        writer->Terminate();
        writer->WaitFor();
    }
}

}  // namespace sorvane
