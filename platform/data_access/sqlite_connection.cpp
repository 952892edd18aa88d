#include "platform/data_access/sqlite_connection.h"

#include <sqlite3.h>

#include "platform/data_access/database_error.h"
#include "platform/data_access/sqlite_query.h"

namespace sorvane {

TSQLiteConnection::~TSQLiteConnection() { Close(); }

void TSQLiteConnection::Open(const TSQLiteConnectionSettings& settings) {
    Close();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                      (settings.SharedCache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE);
    sqlite3* db = nullptr;
    // SQLite can hand back a handle even when opening fails, so the handle is checked and closed
    // on that path too.
    const int rc = sqlite3_open_v2(settings.Database.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The handle's message is more specific than the generic text for the code, so it is
        // preferred whenever a handle exists.
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw EDatabaseError(message + " (" + settings.Database + ")");
    }
    db_ = db;
    try {
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, settings.BusyTimeoutMsec);
        apply("PRAGMA locking_mode=" + settings.LockingMode);
        apply("PRAGMA synchronous=" + settings.Synchronous);
        // A new file gets its encoding with the first table; an existing one keeps its own.
        apply("PRAGMA encoding='UTF-8'");
    } catch (...) {
        Close();
        throw;
    }
}

void TSQLiteConnection::apply(const std::string& pragma) {
    TSQLiteQuery query(*this, pragma);
    query.Open();
}

void TSQLiteConnection::Close() {
    if (!db_) return;
    // Queries finalise their statements before they go; should one still be
    // alive, close_v2 defers the release to its finalisation instead of failing.
    sqlite3_close_v2(db_);
    // Cleared so that a second Close, or the destructor after an explicit Close, does nothing.
    db_ = nullptr;
}

sqlite3* TSQLiteConnection::Handle() const {
    if (!db_) throw EDatabaseError("connection is not open");
    return db_;
}

void TSQLiteConnection::ExecScript(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(Handle(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // sqlite3_exec allocates its message with SQLite's allocator, so it is copied first and
        // then released with sqlite3_free.
        const std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw EDatabaseError(message);
    }
}

std::vector<std::string> TSQLiteConnection::TableNames() {
    // ESCAPE makes the underscore literal, so only names beginning 'sqlite_' are left out; without
    // it, '_' would match any single character.
    TSQLiteQuery query(*this,
                       "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!'");
    std::vector<std::string> names;
    for (query.Open(); !query.Eof(); query.Next()) names.push_back(query.FieldByName("name").AsString());
    return names;
}

}  // namespace sorvane
