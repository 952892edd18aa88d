// The six user operations of the store. Each runs on its caller's thread and
// builds, runs and releases its own statement under the connection's lock.
#include "platform/data_access/database_error.h"
#include "platform/data_access/sqlite_connection.h"
#include "platform/data_access/sqlite_query.h"
#include "platform/log_excerpt.h"
#include "userstore/class_TSQLiteThread.h"
#include "userstore/user_table_sql.h"

namespace sorvane {

// Every statement is built through here, so a missing connection becomes an EDatabaseError thrown
// to the caller. Callers take FDConnLock before calling it.
TSQLiteConnection& TSQLiteThread::connection() {
    if (!FDConn) throw EDatabaseError("no database connection");
    return *FDConn;
}

// FDConnLock is held from building the statement through ExecSQL, so the bind callback and the run
// never interleave with another thread's statement. Any exception from connection(), bind or
// ExecSQL reaches the caller, and the lock is released on the way out.
void TSQLiteThread::execute(const char* sql, const std::function<void(TSQLiteQuery&)>& bind) {
    std::lock_guard lock(FDConnLock);
    TSQLiteQuery query(connection(), sql);
    bind(query);
    query.ExecSQL();
}

// Wraps execute for the changing operations. Success gives true; any std::exception is logged
// under the operation's name and gives false, so callers of these never see a throw.
bool TSQLiteThread::change(const char* operation, const char* sql, const std::function<void(TSQLiteQuery&)>& bind) {
    try {
        execute(sql, bind);
        return true;
    } catch (const std::exception& e) {
        write_log(std::string("!!! Error ") + operation + " [" + e.what() + "]");
        return false;
    }
}

// Only the first matching row is read. When no row matches, the result is an empty string, the
// same result as a stored empty PASSWORD.
std::string TSQLiteThread::GetUserPassword(const std::string& username) {
    if (Fdebuglevel > 0) write_log("GetUserPassword: [" + log_excerpt(username) + "]");
    std::lock_guard lock(FDConnLock);
    TSQLiteQuery query(connection(), user_table_sql::kSelectPassword);
    query.SetString("USERNAME", username);
    query.Open();
    return query.Eof() ? std::string() : query.FieldByName("PASSWORD").AsString();
}

// The ID is left to AUTOINCREMENT. A name that is already taken breaks the unique index, and
// change reports that as false with a logged error.
bool TSQLiteThread::insert_user(const std::string& username, const std::string& password, bool master_admin) {
    if (Fdebuglevel > 4) write_log("insert_user [" + username + "]");
    return change("insert_user", user_table_sql::kInsertUser, [&](TSQLiteQuery& query) {
        query.SetString("USERNAME", username);
        query.SetString("PASSWORD", password);
        query.SetBoolean("MASTER_ADMIN", master_admin);
    });
}

bool TSQLiteThread::delete_user(int userid) {
    return change("delete_user", user_table_sql::kDeleteUser,
                  [&](TSQLiteQuery& query) { query.SetInteger("ID", userid); });
}

bool TSQLiteThread::update_user_password(int userid, const std::string& password) {
    if (Fdebuglevel > 0) write_log("update_user_password: [" + std::to_string(userid) + "]");
    return change("update_user_password", user_table_sql::kUpdatePassword, [&](TSQLiteQuery& query) {
        query.SetString("PASSWORD", password);
        query.SetInteger("ID", userid);
    });
}

// Calls execute directly rather than change, so a failure is thrown to the caller instead of being
// logged and turned into false. The WHERE clause compares USERNAME with =, letter case included.
void TSQLiteThread::SetUserLastLoginDate(const std::string& username) {
    if (Fdebuglevel > 0) write_log("SetUserLastLoginDate: [" + log_excerpt(username) + "]");
    execute(user_table_sql::kStampLastLogin, [&](TSQLiteQuery& query) {
        query.SetString("USERNAME", username);
        query.SetDateTime("LAST_LOGIN", Now());
    });
}

// Reads every row in USERNAME order while holding the lock. Each row becomes a heap-owned
// TServerUserClass that is moved into the list, so the caller owns them all. PASSWORD and
// MASTER_ADMIN are not copied.
TUserRows TSQLiteThread::GetUsersList() {
    TUserRows users;
    if (Fdebuglevel > 0) write_log("GetUsersList");
    std::lock_guard lock(FDConnLock);
    TSQLiteQuery query(connection(), user_table_sql::kSelectUsers);
    for (query.Open(); !query.Eof(); query.Next()) {
        auto user = std::make_unique<TServerUserClass>();
        user->id = static_cast<int>(query.FieldByName("ID").AsInteger());
        user->username = query.FieldByName("USERNAME").AsString();
        user->createdate = query.FieldByName("CREATE_DATE").AsDateTime();
        user->lastlogin = query.FieldByName("LAST_LOGIN").AsDateTime();
        user->aktiv = query.FieldByName("AKTIV").AsBoolean();
        users.push_back(std::move(user));
    }
    return users;
}

}  // namespace sorvane
