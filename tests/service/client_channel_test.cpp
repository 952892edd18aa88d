/*
 * Tests the module's WebSocket client channel end to end: each test starts the module and connects
 * ClientDriver clients. It raises or updates alarms through HTTPServerNewAlarm and
 * HTTPServerUpdateAlarm, then checks the JSON list each client receives and the per-message
 * delivery records (ms, mr, mc, cs). Those records are written only after the server's write
 * completes, so checks on them poll with wait_until instead of reading once. Log checks run after
 * stop().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "tests/service/module_fixture.h"
#include "tests/support/client_driver.h"

namespace sorvane::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class ClientChannelTest : public ModuleFixture {
protected:
    std::unique_ptr<ClientDriver> connect() { return ClientDriver::open(url()); }
    // The identifier the server gave the newest connection.
    std::string newest_client_id() {
        // Takes the last entry of the server's connection list; when Item yields null, the result
        // is an empty string.
        const int n = TServiceTestAccess::client_server(*module_).Count();
        auto c = TServiceTestAccess::client_server(*module_).Item(n - 1);
        return c ? c->Guid() : "";
    }
    // Returns the last identifier in the message list, which is taken to be the alarm just raised;
    // the message text defaults to "t".
    std::string raise(const std::string& type, const std::string& title, const std::string& text = "t") {
        module_->HTTPServerNewAlarm({title, text, type});
        return message_ids().back();
    }
};

TEST_F(ClientChannelTest, ConnectingClientGetsTheListAndIsRecordedAsSent) {
    start();
    auto first = connect();
    // A new client first gets the current list, which is empty here.
    EXPECT_EQ(first->next_text(), R"({"items":[]})");
    ASSERT_TRUE(wait_until([&] { return TServiceTestAccess::client_server(*module_).Count() == 1; }));
    const std::string first_id = newest_client_id();
    // Client identifiers are 32 uppercase hex digits without hyphens.
    EXPECT_TRUE(std::regex_match(first_id, std::regex("^[0-9A-F]{32}$"))) << first_id;

    const std::string id = raise("Alarm", "Pumpe/1");
    const json list = json::parse(first->next_text());
    ASSERT_EQ(list["items"].size(), 1u);
    const json& item = list["items"][0];
    EXPECT_EQ(item["id"], id);
    EXPECT_EQ(item["type"], "alarm");
    EXPECT_EQ(item["title"], "Pumpe/1");
    // The type text "Alarm" yields a message that needs confirming and plays no sound.
    EXPECT_EQ(item["confirm"], true);
    EXPECT_EQ(item["sound"], false);
    // Recorded once the server's write has completed, which the client may see first.
    EXPECT_TRUE(wait_until([&] { return deliveries(id).ms == std::vector<std::string>{first_id}; }));

    // A later client gets the existing list on connect, which adds a second sender entry for the
    // same message.
    auto second = connect();
    EXPECT_EQ(json::parse(second->next_text())["items"][0]["id"], id);
    ASSERT_TRUE(wait_until([&] { return deliveries(id).ms.size() == 2; }));
    stop();
    // The connect log line holds the peer address, three spaces, then the client identifier.
    EXPECT_TRUE(logged("Connect: 127.0.0.1   " + first_id));
}

TEST_F(ClientChannelTest, PingIsAnsweredPongExactly) {
    start();
    auto client = connect();
    // Discards the list sent at connect.
    client->next_text();
    // Only the exact text "ping" is answered; "Ping" and "ping " get no reply, so one "pong" and
    // then 500 ms of silence prove it.
    client->send("Ping");
    client->send("ping ");
    client->send("ping");
    EXPECT_EQ(client->next_text(), "pong");
    EXPECT_EQ(client->next_text(500ms), "");
}

TEST_F(ClientChannelTest, ReceivedAndConfirmReportsAreRecordedOnce) {
    start();
    const std::string a = raise("Alarm", "A");
    const std::string b = raise("info", "B");
    auto client = connect();
    client->next_text();
    ASSERT_TRUE(wait_until([&] { return deliveries(a).ms.size() == 1; }));
    const std::string me = deliveries(a).ms[0];
    // The "received" array names both messages; repeating a in the next report must not add a
    // second entry to mr.
    client->send(json{{"guid", "x"}, {"received", {a, b}}}.dump());
    client->send(json{{"received", {a}}}.dump());
    client->send(json{{"received", a}}.dump());                // not an array: ignored
    client->send(json{{"confirm", json::array({b})}}.dump());  // an array: matches nothing
    client->send(json{{"confirm", a}}.dump());
    // Lowercasing b's hex letters makes the confirm miss, since identifiers match
    // case-sensitively, so b stays unconfirmed.
    client->send(json{{"confirm", std::regex_replace(b, std::regex("[A-F]"), "a")}}.dump());
    ASSERT_TRUE(wait_until([&] { return deliveries(a).mc.size() == 1; }));
    // A "ping" acts as a barrier: its "pong" comes only after all earlier reports were handled.
    client->send("ping");
    ASSERT_EQ(client->next_text(), "pong");  // every report before it has been handled

    EXPECT_EQ(deliveries(a).mr, std::vector<std::string>{me});
    EXPECT_EQ(deliveries(b).mr, std::vector<std::string>{me});
    EXPECT_EQ(deliveries(a).mc, std::vector<std::string>{me});
    EXPECT_TRUE(deliveries(b).mc.empty());
    stop();
    EXPECT_TRUE(logged("guid:x"));
    EXPECT_TRUE(logged("received Msg-ID:" + a));
    EXPECT_TRUE(logged("confirm Msg-ID:" + a));
}

TEST_F(ClientChannelTest, JsonThatIsNotAnObjectClosesTheConnection) {
    start();
    auto client = connect();
    client->next_text();
    client->send("[1,2]");
    bool closed = false;
    // Reads up to five driver events, 10 s each, looking for "closed".
    for (int i = 0; i < 5 && !closed; ++i) closed = client->NextLine(std::chrono::seconds(10)) == "closed";
    EXPECT_TRUE(closed);
    // The closed connection must also leave the server's client list.
    ASSERT_TRUE(wait_until([&] { return TServiceTestAccess::client_server(*module_).Count() == 0; }));
    stop();
    EXPECT_TRUE(logged("Error"));
}

TEST_F(ClientChannelTest, ClearAndRemoveChangeWhatClientsGet) {
    start();
    const std::string a = raise("Alarm", "A");
    const std::string b = raise("INFO", "B");
    auto client = connect();
    client->next_text();

    module_->HTTPServerUpdateAlarm(b, "Clear");  // wrong case: nothing changes, the list still goes out
    EXPECT_EQ(json::parse(client->next_text())["items"][1]["type"], "info");
    module_->HTTPServerUpdateAlarm(b, "clear");
    // "clear" turns the type into its cleared form and sends a new list.
    EXPECT_EQ(json::parse(client->next_text())["items"][1]["type"], "clear_info");
    // Recorded again, now in the cleared list, once the write has completed.
    EXPECT_TRUE(wait_until([&] { return deliveries(b).cs.size() == 1; }));
    const auto cleared = deliveries(b);
    EXPECT_EQ(cleared.type, TMessageType::mtCLEAR_INFO);
    EXPECT_EQ(cleared.ms.size(), 1u);
    EXPECT_EQ(cleared.cs.size(), 1u);

    // "remove" takes a out of the list, leaving only b.
    module_->HTTPServerUpdateAlarm(a, "remove");
    const json list = json::parse(client->next_text());
    ASSERT_EQ(list["items"].size(), 1u);
    EXPECT_EQ(list["items"][0]["id"], b);
    stop();
    // The log records the action with a capital C, even though the request used lowercase.
    EXPECT_TRUE(logged("id=" + b + " action=Clear"));
}

TEST_F(ClientChannelTest, RemoveTakesEveryMessageOfThatIdentifier) {
    start();
    const std::string a = raise("Alarm", "A");
    {
        auto locked = TServiceTestAccess::current_alarms(*module_)->LockList();
        auto twin = std::make_unique<TServerMessageClass>();
        twin->ID = a;
        locked->push_back(std::move(twin));
    }
    raise("Alarm", "C");
    // Both entries with id a go, leaving only C.
    module_->HTTPServerUpdateAlarm(a, "remove");
    EXPECT_EQ(message_ids().size(), 1u);
}

TEST_F(ClientChannelTest, TypeTextsDecideTheKind) {
    start();
    // Type texts match "alarm" or "info" regardless of case; any other text, empty included,
    // becomes an alarm.
    const std::pair<const char*, TMessageType> cases[] = {
        {"Alarm", TMessageType::mtALARM}, {"ALARM", TMessageType::mtALARM},   {"Info", TMessageType::mtINFO},
        {"info", TMessageType::mtINFO},   {"Warnung", TMessageType::mtALARM}, {"", TMessageType::mtALARM}};
    for (const auto& [text, type] : cases) {
        const std::string id = raise(text, "x");
        EXPECT_EQ(deliveries(id).type, type) << text;
        EXPECT_FALSE(deliveries(id).do_refresh);
        // Message identifiers are uppercase hyphenated GUIDs.
        EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")));
    }
}

TEST_F(ClientChannelTest, TwoClientsGetOneListEachFromAPass) {
    start();
    auto c1 = connect();
    auto c2 = connect();
    c1->next_text();
    c2->next_text();
    ASSERT_TRUE(wait_until([&] { return TServiceTestAccess::client_server(*module_).Count() == 2; }));
    const std::string id = raise("Alarm", "A");
    EXPECT_NE(c1->next_text(), "");
    EXPECT_NE(c2->next_text(), "");
    // 300 ms of silence shows the pass sent each client one list only.
    EXPECT_EQ(c1->next_text(300ms), "");
    EXPECT_EQ(deliveries(id).ms.size(), 2u);
    stop();
    const auto texts = log_texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        // The pass logs its duration in msec and the number of clients it served.
        return std::regex_match(t, std::regex(R"(send_current_alarms_to_all: \[\d+ msec\] Clients: \[2\])"));
    }));
}

TEST_F(ClientChannelTest, ClientsComingAndGoingDuringSendsToAllHarmNothing) {
    start();
    raise("Alarm", "A");
    auto steady = connect();
    steady->next_text();
    // Asks the driver to churn connections while sends to all run concurrently.
    steady->WriteLine("churn 40 3");
    std::atomic<bool> churning{true};
    // Sends to every client each 5 ms, at most 200 times, until churning ends.
    std::thread sender([&] {
        for (int i = 0; i < 200 && churning; ++i) {
            TServiceTestAccess::send_current_alarms_to_all(*module_);
            std::this_thread::sleep_for(5ms);
        }
    });
    std::string event;
    // Waits for "done"; an empty event means a timeout and ends the wait.
    for (int i = 0; i < 10000 && (event = steady->NextLine(20s)) != "done" && !event.empty(); ++i) {
    }
    churning = false;
    // The thread is joined before the checks so it never outlives the module it uses.
    sender.join();
    EXPECT_EQ(event, "done");
    steady->send("ping");
    std::string text;
    // Skips lists queued by the sender's passes until the "pong" arrives.
    for (int i = 0; i < 1000 && (text = steady->next_text()) != "pong" && !text.empty(); ++i) {
    }
    EXPECT_EQ(text, "pong");
}

}  // namespace
}  // namespace sorvane::testing
