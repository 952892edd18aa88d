// The service module's web console steps: starting the console thread at the
// service start, ending it at the stop, and telling it about changes.
#include <cassert>
#include <string>

#include "service/Unit1.h"
#include "webconsole/class_THTTPServer.h"

namespace sorvane {

// ServiceStart calls this after it activates the client channel. The new thread is stored under
// workers_mutex_ before it is configured and started, so from then on console_thread() hands it to
// client events and end_web_console() can find it.
void TSorvaneServerService::start_web_console() {
    log("Webconsole Port:" + std::to_string(FWebPort));
    auto console = std::make_shared<THTTPWSServerThread>(true, main_queue_);
    {
        std::lock_guard lock(workers_mutex_);
        FHTTPWSServerThread = console;
    }
    console->SetPort(FWebPort);
    console->SetIcon(&program_main_icon());
    // Each callback captures this. They can run only while the thread lives, and end_web_console
    // waits for the thread to end; both ServiceStop and the destructor call it.
    console->SetLoggingData([this](const std::string& text) { HTTPServerLogging(text); });
    console->SetPeerLoggingData(
        [this](const TLogKind& kind, const std::string& text) { HTTPServerPeerLogging(kind, text); });
    console->SetNewAlarmData([this](TFormMessageData data) { HTTPServerNewAlarm(std::move(data)); });
    console->SetUpdateAlarmData(
        [this](std::string id, std::string action) { HTTPServerUpdateAlarm(std::move(id), std::move(action)); });
    console->SetNewUserData(
        [this](std::string username, bool& valid) { HTTPServerUserNew(std::move(username), valid); });
    console->SetResetUserData([this](std::string userid, std::string password, std::string password2, bool& valid) {
        HTTPServerUserReset(std::move(userid), std::move(password), std::move(password2), valid);
    });
    console->SetRemoveUserData(
        [this](std::string userid, bool& valid) { HTTPServerUserRemove(std::move(userid), valid); });
    console->SetUserLoginCheck([this](std::string username, std::string password, bool& valid) {
        HTTPServerUserLoginCheck(std::move(username), std::move(password), valid);
    });
    // Both lists come from ServiceCreate. ServiceStop ends the console before it clears and drops
    // them.
    console->SetDataList(FCurrentAlarms);
    console->SetUsersList(FUsersList);
    console->SetFileVersion(FFileversion);
    console->SetDebuglevel(Fdebuglevel);
    console->Start();
}

// Returns at once when there is no console, so the destructor's call after a stop does nothing.
// The pointer is cleared only once WaitFor has returned, so the thread has ended by then.
void TSorvaneServerService::end_web_console() {
    std::shared_ptr<THTTPWSServerThread> console = console_thread();
    if (!console) return;
    console->Terminate();
    console->WaitFor();
    std::lock_guard lock(workers_mutex_);
    // Whoever still holds a copy (a client event telling the console about a
    // count) frees it when done; the thread itself has ended already.
    FHTTPWSServerThread.reset();
}

std::shared_ptr<THTTPWSServerThread> TSorvaneServerService::console_thread() const {
    std::lock_guard lock(workers_mutex_);
    return FHTTPWSServerThread;
}

void TSorvaneServerService::console_send_alarm_table() {
    // The caller's own copy keeps the console alive for the whole call, even if end_web_console
    // resets the field meanwhile; with no console the notice is dropped.
    if (auto console = console_thread()) console->send_alarm_data_ws_complete();
}

void TSorvaneServerService::console_send_connected_clients(int count) {
    // Only send_client_count may call this. The assert demands its lock, which keeps the count and
    // the send in one step.
    assert(client_count_mutex_.HeldHere());
    if (auto console = console_thread()) console->send_connected_clients(count);
}

}  // namespace sorvane
