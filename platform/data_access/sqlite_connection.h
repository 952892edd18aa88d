#pragma once
// One SQLite connection to one database file. It has no lock of its own: the
// owner keeps two statements from running on it at the same time.
#include <string>
#include <vector>

struct sqlite3;

namespace sorvane {

struct TSQLiteConnectionSettings {
    std::string Database;      // path of the file; created when missing
    bool SharedCache = false;  // SQLite's shared-cache mode
    std::string LockingMode = "NORMAL";
    std::string Synchronous = "NORMAL";
    int BusyTimeoutMsec = 10000;  // how long a statement waits for a locked file
};

class TSQLiteConnection {
public:
    TSQLiteConnection() = default;
    ~TSQLiteConnection();
    TSQLiteConnection(const TSQLiteConnection&) = delete;
    TSQLiteConnection& operator=(const TSQLiteConnection&) = delete;

    // Opens (and creates) the file with the settings; throws EDatabaseError.
    void Open(const TSQLiteConnectionSettings& settings);
    // Closes the connection; a closed connection may be closed again.
    void Close();
    bool Connected() const { return db_ != nullptr; }

    // Runs every statement of the text in order; throws EDatabaseError.
    void ExecScript(const std::string& sql);
    // Names of the database's tables, SQLite's own tables left out.
    std::vector<std::string> TableNames();

    // The open handle; throws EDatabaseError when the connection is not open.
    sqlite3* Handle() const;

private:
    void apply(const std::string& pragma);

    sqlite3* db_ = nullptr;
};

}  // namespace sorvane
