// The user store's place in the module's lifecycle, the console's user
// administration and login check, and the cached user list.
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "platform/ascii_text.h"
#include "service/Unit1.h"
#include "service/password_hashing.h"
#include "userstore/class_TSQLiteThread.h"

namespace sorvane {
namespace {

// Blanks and control characters (bytes 0 to 32) off both ends; bytes above ASCII stay.
std::string trimmed(const std::string& text) {
    return boost::algorithm::trim_copy_if(text, boost::algorithm::is_from_range('\0', ' '));
}

}  // namespace

void TSorvaneServerService::start_user_store() {
    auto store = std::make_shared<TSQLiteThread>(true);
    store->SetFileDir(Fpath_appdata_common_db);
    store->SetFilename("database");
    store->Setdebuglevel(Fdebuglevel);
    store->SetLoggingData([this](const std::string& text) { SQLiteLogging(text); });
    store->Start();
    std::lock_guard lock(workers_mutex_);
    FSQLiteThread = std::move(store);
}

void TSorvaneServerService::end_user_store() {
    std::shared_ptr<TSQLiteThread> store;
    {
        std::lock_guard lock(workers_mutex_);
        store.swap(FSQLiteThread);
    }
    if (!store) return;
    store->Terminate();
    store->WaitFor();
    // Freed here, or by the last request that still holds a copy; every
    // operation on it now fails, since the end step closed the connection.
}

std::shared_ptr<TSQLiteThread> TSorvaneServerService::sqlite_thread() const {
    std::lock_guard lock(workers_mutex_);
    return FSQLiteThread;
}

void TSorvaneServerService::HTTPServerUserNew(std::string username, bool& valid) {
    log("NewUser=" + username);
    valid = new_user(username);
}

void TSorvaneServerService::HTTPServerUserReset(std::string userid, std::string password, std::string password2,
                                                bool& valid) {
    log("ResetUser=" + userid);
    valid = reset_user_password(userid, password, password2);
}

void TSorvaneServerService::HTTPServerUserRemove(std::string userid, bool& valid) {
    log("RemoveUser=" + userid);
    valid = remove_user(userid);
}

void TSorvaneServerService::HTTPServerUserLoginCheck(std::string username, std::string password, bool& valid) {
    const auto store = sqlite_thread();
    if (!store) return;
    const std::string stored = store->GetUserPassword(username);
    if (stored.empty()) return;
    valid = verify_password(stored, password);
    if (!valid) return;
    stamp_last_login(*store, username);
    reload_users_list();
}

void TSorvaneServerService::stamp_last_login(TSQLiteThread& store, const std::string& username) {
    try {
        store.SetUserLastLoginDate(username);
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(stamp_notice_mutex_);
            if (stamp_notice_.Failing()) return;
            stamp_notice_.Failed("Sorvane Server: cannot stamp the last login in the database " + store.DatabasePath() +
                                 ": " + e.what() + "; logins go on without it");
        }
        SQLiteLogging(std::string("!!! Error SetUserLastLoginDate [") + e.what() + "]");
        return;
    }
    std::lock_guard lock(stamp_notice_mutex_);
    if (stamp_notice_.Failing())
        stamp_notice_.Cleared("Sorvane Server: the last login is stamped again in the database " +
                              store.DatabasePath());
}

bool TSorvaneServerService::new_user(const std::string& username) {
    const auto store = sqlite_thread();
    if (!store) return false;
    const std::string name = trimmed(username);
    bool inserted = false;
    {
        // The look-up ignores letter case, the table's unique index does not:
        // only together under one lock do they keep a name to one user.
        std::lock_guard lock(new_user_mutex_);
        if (!store->GetUserPassword(name).empty()) return false;
        // An empty password becomes one that nobody knows: the account opens
        // only after an operator has reset it.
        inserted = store->insert_user(name, hash_password(""), false);
    }
    reload_users_list();
    return inserted;
}

bool TSorvaneServerService::reset_user_password(const std::string& userid, const std::string& password,
                                                const std::string& password2) {
    const int id = IntegerOrZero(userid);
    if (id <= 0 || password != password2) return false;
    const auto store = sqlite_thread();
    if (!store) return false;
    const bool updated = store->update_user_password(id, hash_password(password));
    reload_users_list();
    return updated;
}

bool TSorvaneServerService::remove_user(const std::string& userid) {
    const int id = IntegerOrZero(userid);
    // The first administrator stays, and no id below it reaches the store.
    if (id < 2) return false;
    const auto store = sqlite_thread();
    if (!store) return false;
    const bool deleted = store->delete_user(id);
    reload_users_list();
    return deleted;
}

void TSorvaneServerService::reload_users_list() {
    const auto store = sqlite_thread();
    if (!store) return;
    TUserRows fresh = store->GetUsersList();
    if (const auto users = FUsersList) users->Replace(std::move(fresh));
}

void TSorvaneServerService::clear_users_list() {
    if (const auto users = FUsersList) users->Clear();
}

}  // namespace sorvane
