// Every client ends on the newest list, whatever order the passes that build
// and queue lists run in, and is recorded as sent only for the list it got:
// passes made to overtake each other with a pause between building a list and
// queueing it, and over loopback, changes from two console sessions at once
// while hundreds of clients are connected.
#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/http_ws_server/http_test_client.h"
#include "tests/service/module_fixture.h"
#include "tests/support/client_driver.h"
#include "webconsole/class_THTTPServer.h"

namespace sorvane::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Holds the next list that is built, between its build and its queueing,
// until released.
class ListPause {
public:
    void Arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    void AtBuilt() {
        std::unique_lock lock(mutex_);
        if (!armed_) return;
        armed_ = false;
        paused_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 30s, [this] { return released_; });
    }
    bool WaitPaused() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return paused_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool paused_ = false;
    bool released_ = false;
};

class ListOrderTest : public ModuleFixture {
protected:
    // The pause is in place before any connection thread can look for it.
    void start_paused() {
        module_ = std::make_unique<TSorvaneServerService>(root_ + "/program/SorvaneServer", main_thread_.queue);
        TServiceTestAccess::on_client_list_built(*module_, [this] { pause_.AtBuilt(); });
        bool started = false;
        module_->ServiceStart(started);
        ASSERT_TRUE(started);
        socket_port_ = TServiceTestAccess::client_server(*module_).Port();
    }
    int clients() const { return TServiceTestAccess::client_server(*module_).Count(); }
    std::string only_client() { return TServiceTestAccess::client_server(*module_).Connections().at(0)->Guid(); }
    // The next list a client gets, or "" when none comes in time.
    static std::string next_list(ClientDriver& client, std::chrono::milliseconds timeout = 10s) {
        std::string text;
        for (int i = 0; i < 10 && (text = client.next_text(timeout)) == "ping"; ++i) {
        }
        return text;
    }
    std::vector<std::string> pass_lines() const {
        std::vector<std::string> lines;
        for (const auto& text : log_texts())
            if (text.rfind("send_current_alarms_to_all: [", 0) == 0) lines.push_back(text.substr(text.find("Clients")));
        return lines;
    }
    ListPause pause_;
};

TEST_F(ListOrderTest, AnOlderPassThatComesLastChangesNothingForTheClient) {
    start_paused();
    auto client = ClientDriver::open(url());
    EXPECT_EQ(next_list(*client), R"({"items":[]})");
    const std::string me = only_client();

    // The pass of the new message builds its list (the alarm active) and waits;
    // the clear's pass builds the newer list and queues it first.
    pause_.Arm();
    std::thread late([this] { module_->HTTPServerNewAlarm({"A", "t", "Alarm"}); });
    ASSERT_TRUE(pause_.WaitPaused());
    const std::string id = message_ids().at(0);
    module_->HTTPServerUpdateAlarm(id, "clear");
    pause_.Release();
    late.join();

    const json got = json::parse(next_list(*client));
    EXPECT_EQ(got["items"][0]["type"], "clear_alarm");
    EXPECT_EQ(next_list(*client, 1s), "") << "the older list came after the newer one";
    const auto sent = deliveries(id);
    EXPECT_EQ(sent.cs, std::vector<std::string>{me});
    EXPECT_TRUE(sent.ms.empty()) << "recorded for the active alarm it never got";
    stop();
    // The overtaken pass still counts the connection it took.
    EXPECT_EQ(pass_lines(), (std::vector<std::string>{"Clients: [1]", "Clients: [1]"}));
}

TEST_F(ListOrderTest, AClientConnectingDuringASendKeepsTheNewerListOfThePass) {
    start_paused();
    const std::string a = (module_->HTTPServerNewAlarm({"A", "t", "Alarm"}), message_ids().at(0));
    // The connect handler builds its list (A alone) and waits; the pass of B
    // meanwhile finds the connection and hands it the newer list.
    pause_.Arm();
    auto client = ClientDriver::open(url());
    ASSERT_TRUE(pause_.WaitPaused());
    module_->HTTPServerNewAlarm({"B", "t", "Alarm"});
    const std::string b = message_ids().at(1);
    pause_.Release();

    const json got = json::parse(next_list(*client));
    ASSERT_EQ(got["items"].size(), 2u);
    EXPECT_EQ(got["items"][1]["id"], b);
    EXPECT_EQ(next_list(*client, 1s), "") << "the connect's older list came after the pass's";
    ASSERT_TRUE(wait_until([&] { return clients() == 1; }));
    const std::string me = only_client();
    EXPECT_EQ(deliveries(a).ms, std::vector<std::string>{me});
    EXPECT_EQ(deliveries(b).ms, std::vector<std::string>{me});
    stop();
    EXPECT_EQ(pass_lines(), (std::vector<std::string>{"Clients: [0]", "Clients: [1]"}));
}

TEST_F(ListOrderTest, ClientsShareOneTextPerVersionOfTheList) {
    start();
    module_->HTTPServerNewAlarm({"A", "t", "Alarm"});
    const auto first = TServiceTestAccess::current_client_list(*module_);
    // Delivery reports change nothing the clients see: no new build.
    TServiceTestAccess::set_message_received(*module_, message_ids().at(0), "C1");
    EXPECT_EQ(TServiceTestAccess::current_client_list(*module_), first);
    auto one = ClientDriver::open(url());
    auto two = ClientDriver::open(url());
    EXPECT_EQ(next_list(*one), *first->text);
    EXPECT_EQ(next_list(*two), *first->text);
    EXPECT_EQ(TServiceTestAccess::current_client_list(*module_), first);
    // Every change makes a newer one, even a clear of a message already cleared.
    const std::string id = message_ids().at(0);
    std::uint64_t version = first->version;
    for (const char* action : {"clear", "clear", "remove"}) {
        module_->HTTPServerUpdateAlarm(id, action);
        const auto now = TServiceTestAccess::current_client_list(*module_);
        EXPECT_GT(now->version, version) << action;
        version = now->version;
    }
    EXPECT_EQ(*TServiceTestAccess::current_client_list(*module_)->text, R"({"items":[]})");
}

TEST_F(ListOrderTest, NewAndRemoveFromTwoSessionsAtOnceLeaveEveryClientOnTheNewestList) {
    constexpr int kPairs = 150;  // 300 clients in the crowd
    constexpr int kRounds = 5;
    start();
    for (int i = 0; i < 20; ++i) module_->HTTPServerNewAlarm({"M" + std::to_string(i), "t", "Alarm"});
    ASSERT_TRUE(wait_until([&] {
        const auto console = TServiceTestAccess::console_thread(*module_);
        return console && console->ListeningPort();
    }));
    const std::string one = post_form(web_port_, "/", "user=admin&pass=admin").session_cookie();
    const std::string two = post_form(web_port_, "/", "user=admin&pass=admin").session_cookie();
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    auto crowd = ClientDriver::open(url());
    crowd->next_text();
    crowd->WriteLine("crowd " + std::to_string(kPairs));
    std::string event;
    for (int i = 0; i < 100 && (event = crowd->NextLine(60s)).rfind("recv ", 0) == 0;) ++i;
    ASSERT_EQ(event, "crowd " + std::to_string(2 * kPairs));

    for (int round = 0; round < kRounds; ++round) {
        const std::string removed = message_ids().at(0);
        std::latch together(2);
        std::thread adding([&] {
            together.arrive_and_wait();
            post_form(web_port_, "/new", "type=Alarm&title=R" + std::to_string(round) + "&message=m", one);
        });
        std::thread removing([&] {
            together.arrive_and_wait();
            post_form(web_port_, "/update", "id=" + removed + "&action=remove", two);
        });
        adding.join();
        removing.join();  // both passes have queued their lists when the answers are back

        const auto ids = message_ids();
        std::string newest;
        for (const auto& id : ids) newest += (newest.empty() ? "" : ",") + id;
        auto fresh = ClientDriver::open(url());
        std::string fresh_ids;
        const json fresh_list = json::parse(next_list(*fresh));
        for (const auto& item : fresh_list["items"])
            fresh_ids += (fresh_ids.empty() ? "" : ",") + item["id"].get<std::string>();
        EXPECT_EQ(fresh_ids, newest) << "round " << round;

        crowd->WriteLine("settle 1");
        for (int i = 0; i < 100 && (event = crowd->NextLine(180s)).rfind("settled ", 0) != 0;) ++i;
        ASSERT_EQ(event.rfind("settled ", 0), 0u) << event;
        const json lasts = json::parse(event.substr(8));
        std::string spread;  // how many clients hold each list, the newest marked
        for (const auto& [ids, count] : lasts.items()) spread += (ids == newest ? "*" : "") + count.dump() + " ";
        EXPECT_EQ(lasts.value(newest, 0), 2 * kPairs) << "round " << round << ", clients per last list: " << spread;
        // Every client holds a list with the new message and is recorded for it.
        EXPECT_GE(deliveries(ids.back()).ms.size(), static_cast<std::size_t>(2 * kPairs + 1)) << "round " << round;
    }
}

}  // namespace
}  // namespace sorvane::testing
