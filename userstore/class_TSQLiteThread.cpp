/*
 * Runs the user store's start and end sequence on its own thread. Execute opens the database file
 * under FDConnLock, creates the user table and first administrator when the table is missing, sets
 * prepared_, then idles until termination. DoTerminate closes the connection under the same lock,
 * and Destroy later frees it. Every step catches its own std::exception and reports it through
 * write_log, which never throws, so a failing database never escapes the thread body.
 */
#include "userstore/class_TSQLiteThread.h"

#include <chrono>
#include <thread>

#include "platform/data_access/sqlite_connection.h"
#include "platform/data_access/sqlite_query.h"
#include "platform/fault_notice.h"
#include "userstore/first_admin.h"
#include "userstore/user_table_sql.h"

namespace sorvane {

// The thread starts at once unless CreateSuspended is true.
TSQLiteThread::TSQLiteThread(bool CreateSuspended) : Fsleep_msec(50) {
    if (!CreateSuspended) Start();
}

TSQLiteThread::~TSQLiteThread() = default;

void TSQLiteThread::Destroy() {
    if (Fdebuglevel > 4) write_log("Destroy start");
    try {
        std::lock_guard lock(FDConnLock);
        // Freed under the lock, so no operation can still be inside a statement on the object
        // being deleted.
        FDConn.reset();
        if (Fdebuglevel > 4) write_log("Destroy fertig");
    } catch (const std::exception& e) {
        write_log(std::string("!!! Error Destroy [") + e.what() + "]");
    }
}

// A log line that cannot be written is dropped; it never breaks an operation.
void TSQLiteThread::write_log(const std::string& text) const noexcept {
    try {
        if (FLoggingData) FLoggingData(text);
    } catch (...) {
    }
}

void TSQLiteThread::Execute() {
    try {
        // After preparing, the loop checks Terminated every Fsleep_msec, so an end request is
        // noticed within about 50 ms by default.
        prepare_database();
        while (!FThread.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(Fsleep_msec));
    } catch (const std::exception& e) {
        // Set on failure too, so anything waiting for Prepared() does not wait forever.
        prepared_.store(true, std::memory_order_release);
        write_log(std::string("!!! Error Execute [") + e.what() + "]");
    }
}

// Held under the connection's lock throughout: an operation that arrives
// meanwhile waits for the table instead of finding half a database.
void TSQLiteThread::prepare_database() {
    std::lock_guard lock(FDConnLock);
    const std::string path = DatabasePath();
    // Only a connection that opened is checked; if opening failed, nothing is created and
    // open_fault_ already holds the reason.
    if (make_FDConn(path) && !check_for_table(user_table_sql::kTableName)) {
        create_user_table();
        insert_admin_user();
    }
    // open_fault_ is filled by make_FDConn or check_for_table, whichever failed.
    if (!open_fault_.empty()) WriteStderrLine("Sorvane Server: cannot open the database " + path + ": " + open_fault_);
    prepared_.store(true, std::memory_order_release);
}

bool TSQLiteThread::make_FDConn(const std::string& path) {
    if (Fdebuglevel > 4) write_log("make_FDConn");
    try {
        // Created before Open, so a failed Open leaves FDConn non-null but not connected.
        FDConn = std::make_unique<TSQLiteConnection>();
        TSQLiteConnectionSettings settings;
        settings.Database = path;
        settings.SharedCache = false;
        settings.LockingMode = "NORMAL";
        settings.Synchronous = "NORMAL";
        settings.BusyTimeoutMsec = 10000;
        FDConn->Open(settings);
        const bool connected = FDConn->Connected();
        if (connected && Fdebuglevel > 0) write_log("make_FDConn connected");
        return connected;
    } catch (const std::exception& e) {
        write_log(std::string("!!! Error make_FDConn ") + e.what());
        open_fault_ = e.what();
        return false;
    }
}

bool TSQLiteThread::check_for_table(const std::string& table_name) {
    if (Fdebuglevel > 0) write_log("check_for_table: [" + table_name + "]");
    try {
        for (const auto& name : FDConn->TableNames()) {
            // Names must match exactly; no case folding is applied.
            if (name == table_name) return true;
        }
    } catch (const std::exception& e) {
        write_log(std::string("!! check_for_table [") + e.what() + "]");
        // A failed table listing reports the table as absent.
        open_fault_ = e.what();
    }
    return false;
}

void TSQLiteThread::create_user_table() {
    write_log("erzeuge Tabelle [user]");
    // run_sql logs and swallows its error, so insert_admin_user still runs after a failed create
    // and logs its own error.
    run_sql(user_table_sql::kCreateScript);
}

void TSQLiteThread::run_sql(const std::string& sql) {
    if (Fdebuglevel > 0) write_log("run_sql: [" + sql + "]");
    try {
        FDConn->ExecScript(sql);
    } catch (const std::exception& e) {
        write_log(std::string("!!! Error run_sql ") + e.what());
    }
}

void TSQLiteThread::insert_admin_user() {
    try {
        TSQLiteQuery query(*FDConn, user_table_sql::kInsertAdmin);
        query.SetInteger("ID", first_admin::kId);
        query.SetString("USERNAME", first_admin::kUserName);
        query.SetString("PASSWORD", first_admin::kPasswordHash);
        query.SetBoolean("MASTER_ADMIN", true);
        query.ExecSQL();
    } catch (const std::exception& e) {
        write_log(std::string("!!! Error insert_admin_user [") + e.what() + "]");
    }
}

void TSQLiteThread::DoTerminate() {
    if (Fdebuglevel > 4) write_log("DoTerminate start");
    try {
        // Taken so that no operation is half-way through a statement; from
        // here on every operation finds a closed connection and fails.
        std::lock_guard lock(FDConnLock);
        // Closed but not reset: the object stays in place until Destroy frees it.
        if (FDConn) FDConn->Close();
    } catch (const std::exception& e) {
        write_log(std::string("!!! Error DoTerminate [") + e.what() + "]");
    }
    if (Fdebuglevel > 4) write_log("DoTerminate fertig");
}

}  // namespace sorvane
