// User store steps and user administration (placeholder until the user store lands).
#include "service/Unit1.h"

namespace sorvane {

void TSorvaneServerService::start_user_store() {}
void TSorvaneServerService::end_user_store() {}
std::shared_ptr<TSQLiteThread> TSorvaneServerService::sqlite_thread() const { return nullptr; }
void TSorvaneServerService::HTTPServerUserNew(std::string, bool&) {}
void TSorvaneServerService::HTTPServerUserReset(std::string, std::string, std::string, bool&) {}
void TSorvaneServerService::HTTPServerUserRemove(std::string, bool&) {}
void TSorvaneServerService::HTTPServerUserLoginCheck(std::string, std::string, bool&) {}
bool TSorvaneServerService::new_user(const std::string&) { return false; }
bool TSorvaneServerService::reset_user_password(const std::string&, const std::string&, const std::string&) { return false; }
bool TSorvaneServerService::remove_user(const std::string&) { return false; }
void TSorvaneServerService::reload_users_list() {}
void TSorvaneServerService::clear_users_list() { if (FUsersList) FUsersList->Clear(); }

}  // namespace sorvane
