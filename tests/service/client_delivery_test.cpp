// Every client gets every list, and only what was handed over counts: clients
// leaving during a send, lists larger than the unsent limit, writes refused
// at connect, Hixie-76 reports that are not UTF-8, and the client count after
// a burst of leaves.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "platform/guid.h"
#include "tests/http_ws_server/http_test_client.h"
#include "tests/service/module_fixture.h"
#include "tests/support/client_driver.h"
#include "tests/websocket_server/server_fixture.h"
#include "webconsole/class_THTTPServer.h"

namespace sorvane::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class ClientDeliveryTest : public ModuleFixture {
protected:
    std::unique_ptr<ClientDriver> connect() { return ClientDriver::open(url()); }
    // The next event of the driver that starts with `word`, skipping what its
    // own connection receives meanwhile.
    static std::string next_event_starting(ClientDriver& driver, const std::string& word,
                                           std::chrono::milliseconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (int i = 0; i < 10000 && std::chrono::steady_clock::now() < deadline; ++i) {
            const std::string event = driver.NextLine(timeout);
            if (event.empty()) return {};
            if (event.rfind(word, 0) == 0) return event;
        }
        return {};
    }
    // The next text other than the heartbeat's "ping", which a slow (sanitized) run may meet.
    static std::string next_list(ClientDriver& driver) {
        std::string text;
        for (int i = 0; i < 10 && (text = driver.next_text(60s)) == "ping"; ++i) {
        }
        return text;
    }
    int clients() const { return TServiceTestAccess::client_server(*module_).Count(); }
    std::string raise(const std::string& title, const std::string& text = "t") {
        module_->HTTPServerNewAlarm({title, text, "Alarm"});
        return message_ids().back();
    }
    // Log texts that contain `part` (the lines of long messages are too long for a regex).
    std::vector<std::string> logged_containing(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& text : log_texts())
            if (text.find(part) != std::string::npos) found.push_back(text);
        return found;
    }
    std::vector<std::string> pass_lines() const {
        const auto lines = logged_containing("send_current_alarms_to_all: [");
        for (const auto& line : lines)
            EXPECT_TRUE(
                std::regex_match(line, std::regex(R"(send_current_alarms_to_all: \[\d+ msec\] Clients: \[\d+\])")))
                << line;
        return lines;
    }
};

TEST_F(ClientDeliveryTest, ClientsLeavingDuringASendMakeNoStayingClientMissTheList) {
    constexpr int kPairs = 300;
    constexpr int kAll = 1 + 2 * kPairs;  // the driver's own connection comes first and stays
    start();
    raise("A");
    auto driver = connect();
    driver->next_text();
    driver->WriteLine("crowd " + std::to_string(kPairs));
    ASSERT_EQ(next_event_starting(*driver, "crowd "), "crowd " + std::to_string(2 * kPairs));
    ASSERT_TRUE(wait_until([&] { return clients() == kAll; }));

    driver->WriteLine("leave");
    // Send as soon as the first leaver is gone, while the others' disconnects are being handled.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (clients() == kAll && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_LT(clients(), kAll);
    const std::string id = raise("B");
    ASSERT_TRUE(wait_until([&] { return clients() == kAll - kPairs; }, 20s));

    driver->WriteLine("check " + id);
    EXPECT_EQ(next_event_starting(*driver, "missing "), "missing 0");
    const auto staying = TServiceTestAccess::client_server(*module_).Connections();
    // Each is recorded once the server's write to it has completed, which its client may see first.
    const auto unrecorded = [&] {
        const auto sent = deliveries(id).ms;
        std::vector<std::string> missing;
        for (const auto& connection : staying)
            if (std::find(sent.begin(), sent.end(), connection->Guid()) == sent.end())
                missing.push_back(connection->Guid());
        return missing;
    };
    EXPECT_TRUE(wait_until([&] { return unrecorded().empty(); })) << ::testing::PrintToString(unrecorded());
    const auto sent = deliveries(id).ms;
    stop();
    // The pass counts every connection it took, also those that left before
    // their write; it records those it wrote to.
    const auto lines = pass_lines();
    ASSERT_EQ(lines.size(), 2u);
    const int counted = std::stoi(lines[1].substr(lines[1].rfind('[') + 1));
    EXPECT_GE(counted, kAll - kPairs) << lines[1];
    EXPECT_LT(counted, kAll) << lines[1];
    EXPECT_GE(sent.size(), static_cast<std::size_t>(kAll - kPairs));
}

TEST_F(ClientDeliveryTest, ListsLargerThanTheUnsentLimitReachEveryReadingClient) {
    start();
    // Six long messages: a list of 5.4 MB, more than the 4 MiB a client may leave unread.
    for (int i = 0; i < 6; ++i) raise("Lang " + std::to_string(i), std::string(900'000, static_cast<char>('a' + i)));
    auto reader = connect();
    const std::string first = next_list(*reader);
    ASSERT_FALSE(first.empty()) << "closed before the list arrived";
    EXPECT_GT(first.size(), 5'400'000u);
    EXPECT_EQ(json::parse(first)["items"].size(), 6u);
    ASSERT_TRUE(wait_until([&] { return clients() == 1; }));
    const std::string me = TServiceTestAccess::client_server(*module_).Connections().at(0)->Guid();
    EXPECT_TRUE(wait_until([&] { return deliveries(message_ids()[0]).ms == std::vector<std::string>{me}; }));

    const std::string seventh = raise("Noch eine");
    const std::string second = next_list(*reader);
    ASSERT_FALSE(second.empty()) << "closed before the second list arrived";
    EXPECT_EQ(json::parse(second)["items"].size(), 7u);
    EXPECT_TRUE(wait_until([&] { return deliveries(seventh).ms == std::vector<std::string>{me}; }));
    reader->send("ping");
    EXPECT_EQ(next_list(*reader), "pong");
    stop();
    EXPECT_TRUE(logged_containing("does not read").empty());
    const auto lines = pass_lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NE(lines.back().find("Clients: [1]"), std::string::npos) << lines.back();
}

TEST_F(ClientDeliveryTest, ConnectionClosedBeforeItsListIsWrittenIsNotRecorded) {
    module_ = std::make_unique<TSorvaneServerService>(root_ + "/program/SorvaneServer", main_thread_.queue);
    auto& server = TServiceTestAccess::client_server(*module_);
    std::atomic<int> connects{0};
    // The client is gone by the time the list would be written to it.
    server.OnConnect = [&](const TWebSocketConnectionPtr& c) {
        if (connects++ == 0) c->Close();
        TServiceTestAccess::client_connect(*module_, c);
    };
    bool started = false;
    module_->ServiceStart(started);
    ASSERT_TRUE(started);
    socket_port_ = server.Port();
    const std::string id = raise("A");

    auto refused = std::make_unique<ClientDriver>(url());
    EXPECT_EQ(next_event_starting(*refused, "closed", 10s), "closed");
    ASSERT_TRUE(wait_until([&] { return clients() == 0; }));
    auto accepted = connect();
    EXPECT_EQ(json::parse(accepted->next_text())["items"][0]["id"], id);
    ASSERT_TRUE(wait_until([&] { return deliveries(id).ms.size() == 1; }));
    EXPECT_EQ(deliveries(id).ms[0], server.Connections().at(0)->Guid());
    stop();
    EXPECT_TRUE(logged("Error"));
    EXPECT_EQ(logged_containing("Connect: ").size(), 2u);
}

// A raw socket and what has been read from it.
class RawClient {
public:
    explicit RawClient(int fd) : fd_(fd) {}
    ~RawClient() { close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

protected:
    bool Read(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char chunk[65536];
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int fd_;
    std::string buffer_;
};

// An RFC 6455 client over a raw socket with a tiny receive buffer, which reads
// nothing until asked to: what the server writes to it stalls.
class StalledClient : public RawClient {
public:
    explicit StalledClient(int port) : RawClient(socket(AF_INET, SOCK_STREAM, 0)) {
        const int size = 4096;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);  // before connecting, so the window stays small
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const std::string request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return;
        for (int i = 0; i < 100 && buffer_.find("\r\n\r\n") == std::string::npos; ++i)
            if (!Read()) break;
        const auto end = buffer_.find("\r\n\r\n");
        handshake_done_ = end != std::string::npos && buffer_.rfind("HTTP/1.1 101", 0) == 0;
        if (handshake_done_) buffer_.erase(0, end + 4);
    }

    bool HandshakeDone() const { return handshake_done_; }
    // The next text frame (the server sends no other kind), or "" when none came in time.
    std::string NextText() {
        for (int i = 0; i < 100000; ++i) {
            if (auto text = Frame()) return *text;
            if (!Read()) break;
        }
        return {};
    }

private:
    std::optional<std::string> Frame() {
        if (buffer_.size() < 2) return std::nullopt;
        std::size_t length = static_cast<unsigned char>(buffer_[1]) & 0x7F;
        std::size_t head = 2;
        if (length >= 126) {
            const std::size_t bytes = length == 126 ? 2 : 8;
            if (buffer_.size() < 2 + bytes) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<unsigned char>(buffer_[2 + i]);
            head += bytes;
        }
        if (buffer_.size() < head + length) return std::nullopt;
        std::string text = buffer_.substr(head, length);
        buffer_.erase(0, head + length);
        return text;
    }
    bool Read() { return RawClient::Read(30'000); }

    bool handshake_done_ = false;
};

TEST_F(ClientDeliveryTest, AListReplacedBeforeItsWriteBeganRecordsNothing) {
    start();
    // Eight long messages: a list of 7.2 MB, far more than the sockets between
    // us hold (4 MiB at the most). All but the last go in directly, so that
    // the long list is built once (a sanitized run builds each slowly).
    {
        auto locked = TServiceTestAccess::current_alarms(*module_)->LockList();
        for (int i = 0; i < 7; ++i) {
            auto message = std::make_unique<TServerMessageClass>();
            message->ID = NewGuidHyphenated();
            message->TitleText = "Lang " + std::to_string(i);
            message->MessageText = std::string(900'000, static_cast<char>('a' + i));
            message->confirm = true;
            locked->push_back(std::move(message));
        }
    }
    raise("Lang 7", std::string(900'000, 'h'));
    const std::string first_long = message_ids().at(0);
    StalledClient stalled(socket_port_);
    ASSERT_TRUE(stalled.HandshakeDone());
    auto reader = connect();
    ASSERT_EQ(json::parse(next_list(*reader))["items"].size(), 8u);
    // The reader's list at connect has been written; the stalled client's
    // stays under way and records nothing yet.
    ASSERT_TRUE(wait_until([&] { return deliveries(first_long).ms_count == 1; }));

    // Raised and cleared: the stalled client's list with the active alarm
    // waits behind the one under way, and the clear's list takes its place.
    // The reader takes both (the first before the clear, so that its write
    // has begun).
    const std::string alarm = raise("Kurz");
    ASSERT_EQ(json::parse(next_list(*reader))["items"][8]["type"], "alarm");
    module_->HTTPServerUpdateAlarm(alarm, "clear");
    ASSERT_EQ(json::parse(next_list(*reader))["items"][8]["type"], "clear_alarm");

    const auto stalled_list = [&] {
        std::string text;
        for (int i = 0; i < 10 && (text = stalled.NextText()) == "ping"; ++i) {
        }
        return json::parse(text);
    };
    EXPECT_EQ(stalled_list()["items"].size(), 8u);
    const json last = stalled_list();
    ASSERT_EQ(last["items"].size(), 9u);
    EXPECT_EQ(last["items"][8]["type"], "clear_alarm");
    ASSERT_TRUE(wait_until([&] { return deliveries(alarm).cs_count == 2; }));
    const auto counted = deliveries(alarm);
    EXPECT_EQ(counted.ms_count, 1u) << "counted as sent the active alarm for the client that never got it";
    EXPECT_EQ(counted.cs_count, 2u);
    EXPECT_EQ(deliveries(first_long).ms_count, 2u);
}

// A Hixie-76 client over a raw socket, with the example keys of the draft.
class Hixie76Client : public RawClient {
public:
    explicit Hixie76Client(int port) : RawClient(ConnectLoopback(port)) {
        Send(
            std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key1: 18x 6]8vM;54 *(5:  {   U1]8  z [  8\r\n"
                        "Sec-WebSocket-Key2: 1_ tx7X d  <  nw  334J702) 7]o}` 0\r\n\r\nTm[K T2u"));
        const std::string answer = "\r\n\r\nfQJ,fN/4F4!~K~MH";
        for (int i = 0; i < 100 && buffer_.find(answer) == std::string::npos; ++i)
            if (!Read()) break;
        const auto end = buffer_.find(answer);
        handshake_done_ = end != std::string::npos;
        if (handshake_done_) buffer_.erase(0, end + answer.size());
    }

    bool HandshakeDone() const { return handshake_done_; }
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void SendText(const std::string& text) { Send(std::string(1, '\0') + text + "\xFF"); }
    // The next text frame, or "" when none came in time.
    std::string NextText() {
        for (int i = 0; i < 1000; ++i) {
            const auto end = buffer_.find('\xFF');
            if (!buffer_.empty() && buffer_[0] == '\0' && end != std::string::npos) {
                std::string text = buffer_.substr(1, end - 1);
                buffer_.erase(0, end + 1);
                return text;
            }
            if (!Read()) break;
        }
        return {};
    }

private:
    bool Read() { return RawClient::Read(10'000); }

    bool handshake_done_ = false;
};

TEST_F(ClientDeliveryTest, Hixie76ReportWithBytesThatAreNotUtf8Counts) {
    start();
    const std::string id = raise("A");
    Hixie76Client client(socket_port_);
    ASSERT_TRUE(client.HandshakeDone());
    EXPECT_EQ(json::parse(client.NextText())["items"][0]["id"], id);
    ASSERT_TRUE(wait_until([&] { return deliveries(id).ms.size() == 1; }));
    const std::string me = deliveries(id).ms[0];

    // A Latin-1 "ü" in the client's own name.
    client.SendText("{\"guid\":\"B\xFCro-PC\",\"received\":[\"" + id + "\"],\"confirm\":\"" + id + "\"}");
    client.SendText("ping");
    EXPECT_EQ(client.NextText(), "pong");  // the report before it has been handled
    EXPECT_EQ(deliveries(id).mr, std::vector<std::string>{me});
    EXPECT_EQ(deliveries(id).mc, std::vector<std::string>{me});
    stop();
    EXPECT_TRUE(logged("guid:B\xEF\xBF\xBDro-PC"));
    EXPECT_TRUE(logged("received Msg-ID:" + id));
    EXPECT_TRUE(logged("confirm Msg-ID:" + id));
}

TEST_F(ClientDeliveryTest, ClientCountAfterABurstOfLeavesIsTheNumberThatRemains) {
    constexpr int kPairs = 50;
    start();
    ASSERT_TRUE(wait_until([&] {
        const auto console = TServiceTestAccess::console_thread(*module_);
        return console && console->ListeningPort();
    }));
    const auto home = post_form(web_port_, "/", "user=admin&pass=admin");
    const std::string cookie = home.session_cookie();
    ASSERT_FALSE(cookie.empty());
    const auto shown = [&] {
        const std::string page = get(web_port_, "/", cookie).body;
        const std::smatch found = [&] {
            std::smatch m;
            std::regex_search(page, m, std::regex("aktive Clients: (\\d+)<"));
            return m;
        }();
        return found.empty() ? -1 : std::stoi(found[1]);
    };
    auto driver = connect();
    driver->next_text();
    for (int round = 0; round < 3; ++round) {
        driver->WriteLine("crowd " + std::to_string(kPairs));
        ASSERT_EQ(next_event_starting(*driver, "crowd "), "crowd " + std::to_string(2 * kPairs));
        ASSERT_TRUE(wait_until([&] { return shown() == 1 + 2 * kPairs; }));
        driver->WriteLine("drop");
        ASSERT_EQ(next_event_starting(*driver, "dropped"), "dropped");
        ASSERT_TRUE(wait_until([&] { return clients() == 1; }));
        // The last count handed over after the burst, which the page shows, is the true one.
        EXPECT_TRUE(wait_until([&] { return shown() == 1; }, 5s)) << "round " << round << ": " << shown();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(shown(), 1) << "round " << round;
    }
}

}  // namespace
}  // namespace sorvane::testing
