// What unfinished messages hold, as the process's bound on input counts it,
// against the real server over raw sockets: the charge follows the input and
// goes back to nothing however the input ends, and past the bound the peer
// holding the most is closed as at its own limit for one message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/input_budget.h"
#include "tests/websocket_server/server_fixture.h"

namespace sorvane::testing {
namespace {

enum class Protocol { rfc6455, hixie76 };

// A peer past its handshake that writes one message in parts.
class Peer {
public:
    Peer(Protocol protocol, int port) : protocol_(protocol), fd_(ConnectLoopback(port)) {
        if (protocol == Protocol::rfc6455) {
            Send(
                "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        } else {
            Send(
                "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key1: 18x 6]8vM;54 *(5:  {   U1]8  z [  8\r\n"
                "Sec-WebSocket-Key2: 1_ tx7X d  <  nw  334J702) 7]o}` 0\r\n\r\nTm[K T2u");
        }
    }
    ~Peer() { Close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The start of a text message of `size` bytes and the first `sent` of them.
    void Begin(std::size_t size, std::size_t sent) {
        size_ = size;
        if (protocol_ == Protocol::rfc6455) {
            std::string head = {'\x81', '\xFF'};  // final text frame, masked, 8 bytes of length
            for (int shift = 56; shift >= 0; shift -= 8) head.push_back(char((std::uint64_t(size) >> shift) & 0xFF));
            Send(head + std::string(4, '\0'));  // a zero mask leaves the payload as it is
        } else {
            Send(std::string(1, '\0'));
        }
        More(sent);
    }
    void More(std::size_t bytes) {
        Send(std::string(bytes, 'a'));
        sent_ += bytes;
    }
    void End() {
        More(size_ - sent_);
        if (protocol_ == Protocol::hixie76) Send("\xFF");
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    void Send(const std::string& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    Protocol protocol_;
    int fd_;
    std::size_t size_ = 0;
    std::size_t sent_ = 0;
};

class InputBudgetTest : public ServerFixture {
protected:
    TInputBudget& budget = TInputBudget::Process();
};

enum class Ending { completes, peer_closes, times_out };

struct EndingCase {
    const char* name;
    Protocol protocol;
    Ending ending;
};

TEST_F(InputBudgetTest, TheChargeFollowsTheUnfinishedMessageAndGoesBackHoweverItEnds) {
    const EndingCase cases[] = {
        {"RFC 6455, completes", Protocol::rfc6455, Ending::completes},
        {"RFC 6455, peer closes", Protocol::rfc6455, Ending::peer_closes},
        {"RFC 6455, times out", Protocol::rfc6455, Ending::times_out},
        {"Hixie-76, completes", Protocol::hixie76, Ending::completes},
        {"Hixie-76, peer closes", Protocol::hixie76, Ending::peer_closes},
        {"Hixie-76, times out", Protocol::hixie76, Ending::times_out},
    };
    server.SetUnfinishedMessageTimeout(std::chrono::milliseconds(1000));
    const int port = Open();
    const std::size_t base = budget.Held();
    std::size_t disconnects = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(c.protocol, port);
        peer.Begin(300 * 1000, 200 * 1000);
        // At least what came, as the buffers hold it.
        EXPECT_TRUE(WaitUntil([&] { return budget.Held() >= base + 200 * 1000; })) << budget.Held();
        switch (c.ending) {
            case Ending::completes:
                peer.End();
                EXPECT_TRUE(WaitUntil([&] { return budget.Held() == base; })) << budget.Held();
                peer.Close();
                break;
            case Ending::peer_closes: peer.Close(); break;
            case Ending::times_out: break;
        }
        ASSERT_TRUE(events.WaitFor("disconnect ", ++disconnects));
        EXPECT_TRUE(WaitUntil([&] { return budget.Held() == base; })) << budget.Held();
    }
    EXPECT_EQ(events.Starting("message ").size(), 2u);
}

// Two peers far below their own limit, but together past the process's
// bound: the one that holds the most is closed with 1009 as if its message
// were too big, even when the other's bytes took the total past the bound;
// the other stays and its message arrives.
TEST_F(InputBudgetTest, PastTheBoundThePeerHoldingTheMostIsClosedAsAtItsOwnLimit) {
    struct Restore {
        ~Restore() { TInputBudget::Process().SetLimit(TInputBudget::kProcessLimit); }
    } restore;
    const int port = Open();
    const std::size_t base = budget.Held();
    Peer most(Protocol::rfc6455, port);
    ASSERT_TRUE(events.WaitFor("connect "));
    const std::string most_guid = events.Starting("connect ")[0].substr(8, 32);
    most.Begin(900 * 1000, 600 * 1000);
    ASSERT_TRUE(WaitUntil([&] { return budget.Held() >= base + 600 * 1000; }));
    Peer fewer(Protocol::hixie76, port);
    fewer.Begin(150 * 1000, 50 * 1000);
    ASSERT_TRUE(WaitUntil([&] { return budget.Held() >= base + 650 * 1000; }));
    const std::size_t limit = budget.Held() + 64 * 1024;
    budget.SetLimit(limit);

    fewer.More(100 * 1000);
    ASSERT_TRUE(events.WaitFor("disconnect "));
    EXPECT_EQ(events.Starting("disconnect "), std::vector<std::string>{"disconnect 1009 1 " + most_guid});
    EXPECT_EQ(events.Starting("error "), std::vector<std::string>{"error message too big"});
    EXPECT_LE(budget.Held(), limit);
    fewer.End();
    EXPECT_TRUE(events.WaitFor("message "));
    EXPECT_TRUE(WaitUntil([&] { return budget.Held() == base; })) << budget.Held();
}

}  // namespace
}  // namespace sorvane::testing
