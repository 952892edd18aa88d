#pragma once
// The user store: owns the one SQLite connection to the user database. Its
// thread opens the file and creates table "user" with the first
// administrator when the table is missing, then idles until it is ended. The
// user operations run on their callers' threads.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/thread.h"
#include "service/const_message_data.h"

namespace sorvane {

class TSQLiteConnection;
class TSQLiteQuery;

// Receives one complete log line, without time stamp and prefix.
using TSQLiteLoggerThreadLogging = std::function<void(const std::string& text)>;

class TSQLiteThread {
public:
    explicit TSQLiteThread(bool CreateSuspended);
    ~TSQLiteThread();  // where the connection's type is complete

    void Start() { FThread.Start(); }
    void Terminate() { FThread.Terminate(); }
    void WaitFor() { FThread.WaitFor(); }
    bool Finished() const { return FThread.Finished(); }

    // Set by the owner after construction and before Start, never later.
    // FileDir must end with a path delimiter: the store adds none.
    void SetFileDir(std::string value) { FFileDir = std::move(value); }
    void SetFilename(std::string value) { FFilename = std::move(value); }
    void Setdebuglevel(int value) { Fdebuglevel = value; }
    void SetLoggingData(TSQLiteLoggerThreadLogging value) { FLoggingData = std::move(value); }

    // True once the start sequence has run, whatever its outcome.
    bool Prepared() const { return prepared_.load(std::memory_order_acquire); }

    // User operations. The three that change a user log their error and
    // report false; the other three let the error travel to the caller.
    std::string GetUserPassword(const std::string& username);
    bool insert_user(const std::string& username, const std::string& password, bool master_admin);
    bool delete_user(int userid);
    bool update_user_password(int userid, const std::string& password);
    void SetUserLastLoginDate(const std::string& username);
    TUserRows GetUsersList();

    // FileDir + Filename + ".db3".
    std::string DatabasePath() const { return FFileDir + FFilename + ".db3"; }

private:
    void Execute();
    void DoTerminate();
    // Frees the connection, on the destroying thread once the thread has
    // ended (whether or not the owner waited for it).
    void Destroy();
    void prepare_database();
    bool make_FDConn(const std::string& path);
    bool check_for_table(const std::string& table_name);
    void create_user_table();
    void run_sql(const std::string& sql);
    void insert_admin_user();
    void write_log(const std::string& text) const noexcept;

    // Runs one statement on the open connection. The lock is held from
    // prepare to finalise: the connection must never run two at once.
    void execute(const char* sql, const std::function<void(TSQLiteQuery&)>& bind);
    // A statement that changes a user: its error is logged as
    // "!!! Error <operation> [<message>]" and reported as false.
    bool change(const char* operation, const char* sql, const std::function<void(TSQLiteQuery&)>& bind);
    // The connection; throws EDatabaseError when the start sequence made none.
    TSQLiteConnection& connection();

    int Fsleep_msec = 50;
    int Fdebuglevel = 0;
    std::string FFilename;
    std::string FFileDir;
    std::unique_ptr<TSQLiteConnection> FDConn;
    TSQLiteLoggerThreadLogging FLoggingData;

    std::mutex FDConnLock;
    std::atomic<bool> prepared_{false};
    // Why the start sequence could not open or read the database; told on
    // stderr as well as in the log, since without it nobody can log in.
    // Used by the start sequence only.
    std::string open_fault_;
    // Last, so that it goes first: it joins the body while the members above
    // are still whole.
    TThread FThread{[this] { Execute(); }, [this] { DoTerminate(); }, [this] { Destroy(); }};
};

}  // namespace sorvane
