#pragma once
// A console thread on a free loopback port with fake service callbacks that
// record what they were asked, and a log that tests can search. Its WebSocket
// events run on a thread of the fixture's own unless the test gives a queue.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/http_ws_server/http_test_client.h"
#include "tests/support/test_main_thread.h"
#include "webconsole/class_THTTPServer.h"

namespace sorvane::testing {

struct RecordedCalls {
    std::vector<std::pair<std::string, std::string>> logins;
    std::vector<TFormMessageData> new_alarms;
    std::vector<std::pair<std::string, std::string>> updates;
    std::vector<std::string> new_users;
    std::vector<std::vector<std::string>> resets;
    std::vector<std::string> removes;
};

class ConsoleFixture {
public:
    static constexpr const char* kUser = "admin";
    static constexpr const char* kPassword = "geheim";

    // A given queue is run by the test and outlives the fixture.
    explicit ConsoleFixture(TMainThreadQueue* events = nullptr)
        : messages(std::make_shared<TMessageList>()),
          users(std::make_shared<TUserList>()),
          events_(events ? *events : main_thread_.queue) {}
    ~ConsoleFixture() { stop(); }

    // Creates the console with the callbacks set and starts it; port 0 lets
    // the system choose.
    void start(int level = 0, int port = 0, bool with_log = true) {
        console = std::make_unique<THTTPWSServerThread>(true, events_);
        console->SetPort(port);
        console->SetIcon(icon);
        if (with_log) console->SetLoggingData([this](const std::string& text) { add_log(text); });
        console->SetNewAlarmData(
            [this](TFormMessageData data) { record([&](RecordedCalls& c) { c.new_alarms.push_back(data); }); });
        console->SetUpdateAlarmData([this](std::string id, std::string action) {
            record([&](RecordedCalls& c) { c.updates.emplace_back(id, action); });
        });
        console->SetNewUserData([this](std::string name, bool& valid) {
            record([&](RecordedCalls& c) { c.new_users.push_back(name); });
            valid = name != "taken";
        });
        console->SetResetUserData([this](std::string id, std::string p1, std::string p2, bool& valid) {
            record([&](RecordedCalls& c) { c.resets.push_back({id, p1, p2}); });
            valid = true;
        });
        console->SetRemoveUserData([this](std::string id, bool& valid) {
            if (id == "explode") throw std::runtime_error("store is gone");
            record([&](RecordedCalls& c) { c.removes.push_back(id); });
            valid = id != "1";
        });
        console->SetUserLoginCheck([this](std::string user, std::string pass, bool& valid) {
            record([&](RecordedCalls& c) { c.logins.emplace_back(user, pass); });
            valid = user == kUser && pass == kPassword;
        });
        console->SetDataList(messages);
        console->SetUsersList(users);
        console->SetFileVersion("1.0.2.11");
        console->SetDebuglevel(level);
        if (before_start) before_start(*console);
        console->Start();
    }

    // Waits until the server listens; false when it never did.
    bool wait_listening() {
        for (int i = 0; i < 1000; ++i) {
            if ((port = console->ListeningPort()) > 0) return true;
            if (console->Finished()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void stop() {
        if (!console) return;
        console->Terminate();
        console->WaitFor();
        console.reset();
    }

    // A session cookie that is logged in.
    std::string login() {
        const auto answer = post_form(port, "/", std::string("user=") + kUser + "&pass=" + kPassword);
        return answer.session_cookie();
    }

    RecordedCalls calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    bool logged(const std::string& line) {
        const auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool logged_starting(const std::string& start) {
        const auto lines = log();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    }

private:
    TestMainThread main_thread_;  // first: it outlives the console

public:
    std::shared_ptr<TMessageList> messages;
    std::shared_ptr<TUserList> users;
    std::unique_ptr<THTTPWSServerThread> console;
    const TIcon* icon = &program_main_icon();
    int port = 0;
    // Settings a test makes on the console before its start.
    std::function<void(THTTPWSServerThread&)> before_start;
    // Runs after each line is recorded, on the thread that logged it; set before start().
    std::function<void(const std::string&)> on_log;

private:
    template <class F>
    void record(F change) {
        std::lock_guard lock(mutex_);
        change(calls_);
    }
    void add_log(const std::string& text) {
        {
            std::lock_guard lock(mutex_);
            log_.push_back(text);
        }
        if (on_log) on_log(text);
    }

    TMainThreadQueue& events_;
    std::mutex mutex_;
    RecordedCalls calls_;
    std::vector<std::string> log_;
};

}  // namespace sorvane::testing
