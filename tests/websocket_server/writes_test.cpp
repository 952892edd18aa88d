// Writing from many threads, to clients that read slowly or go away.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/outgoing_queue.h"
#include "platform/peer_takes_data.h"
#include "platform/unsent_budget.h"
#include "tests/websocket_server/python_client.h"
#include "tests/websocket_server/server_fixture.h"

namespace sorvane::testing {
namespace {

class WritesTest : public ServerFixture {};

// "W<writer>:<seq>:<length>|" and the writer's last digit repeated.
std::string NumberedText(int writer, int seq, std::size_t length) {
    const std::string tag = "W" + std::to_string(writer);
    return tag + ":" + std::to_string(seq) + ":" + std::to_string(length) + "|" + std::string(length, tag.back());
}

TEST_F(WritesTest, ConcurrentWritesToOneConnectionArriveAsWholeFrames) {
    constexpr int kWriters = 8;
    constexpr int kPerWriter = 150;
    GreetOnConnect();
    PythonClient client(Open(), {"frames", std::to_string(kWriters * kPerWriter)});
    ASSERT_EQ(client.NextLine(), "ready");
    const auto connection = server.Item(0);
    ASSERT_NE(connection, nullptr);

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                // Sizes from a few bytes to past Beast's usual 4 KiB frame chunk, shared and
                // copied texts alike; all of it together stays below the unsent limit.
                const std::size_t length = static_cast<std::size_t>((i * 7919 + w * 131) % 6000);
                try {
                    if (i % 2 == 0) {
                        connection->WriteData(NumberedText(w, i, length));
                    } else {
                        connection->WriteData(std::make_shared<const std::string>(NumberedText(w, i, length)));
                    }
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                    return;
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(client.NextLine(), "frames " + std::to_string(kWriters * kPerWriter) + " bad 0");
}

TEST_F(WritesTest, ReadingClientGetsEveryLargeStateWholeAndEveryKeptText) {
    GreetOnConnect();
    PythonClient client(Open(), {"collect"});
    ASSERT_EQ(client.NextLine(), "ready");
    const auto connection = server.Item(0);
    ASSERT_NE(connection, nullptr);
    constexpr std::size_t kLarge = 5 * 1024 * 1024;  // each alone more than the unsent limit
    std::uint64_t version = 0;
    for (const char c : {'a', 'b', 'c'}) {
        EXPECT_TRUE(connection->WriteState(std::make_shared<const std::string>(kLarge, c), ++version));
        if (c != 'c') connection->WriteData(std::string("k") + c);
    }
    connection->WriteData(std::string("end"));

    const auto lines = client.AllLines(std::chrono::seconds(60));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "end");
    std::string states, kept;
    for (const auto& line : lines) {
        if (line == "frame 2 k")
            kept += line;
        else if (line.rfind("frame " + std::to_string(kLarge) + " ", 0) == 0)
            states += line.back();
        else
            EXPECT_EQ(line, "end");
    }
    // The newest state always arrives, in order after any earlier one; one that
    // still waited unstarted may have been replaced by a newer one.
    EXPECT_TRUE(states == "abc" || states == "ac" || states == "bc" || states == "c") << states;
    EXPECT_EQ(kept, "frame 2 kframe 2 k");
    EXPECT_TRUE(events.Starting("log ").empty()) << ::testing::PrintToString(events.Lines());
}

TEST_F(WritesTest, ClientThatDoesNotReadHoldsTwoStatesAndIsClosedAtTheKeptLimit) {
    GreetOnConnect();
    PythonClient client(Open(), {"slow_reader", "60"});
    ASSERT_EQ(client.NextLine(), "connected");
    ASSERT_TRUE(events.WaitFor("connect "));  // the client may see the handshake answer first
    const auto connection = server.Item(0);
    ASSERT_NE(connection, nullptr);

    // States never make it refuse, and at most two of them are held for it:
    // the one being written and the newest.
    std::vector<std::weak_ptr<const std::string>> states;
    for (int i = 0; i < 40; ++i) {
        auto state = std::make_shared<const std::string>(1024 * 1024, static_cast<char>('A' + i % 26));
        states.push_back(state);
        EXPECT_NO_THROW(connection->WriteState(state, static_cast<std::uint64_t>(i + 1))) << i;
    }
    EXPECT_TRUE(events.Starting("log ").empty());
    // A finished write's handler lets go of its text on its own thread, a
    // moment after the writer has taken the next.
    EXPECT_TRUE(WaitUntil(
        [&] { return std::count_if(states.begin(), states.end(), [](const auto& s) { return !s.expired(); }) <= 2; }));
    EXPECT_FALSE(states.back().expired());

    const auto block = std::make_shared<const std::string>(64 * 1024, 'z');
    std::size_t written = 0;
    bool refused = false;
    int taken_after_the_notice = 0;
    // Bounded: the kernel buffers a few MiB, then 4 MiB pile up with us.
    for (int i = 0; i < 4000 && !refused; ++i) {
        try {
            connection->WriteData(block);
            written += block->size();
            if (!events.Starting("log ").empty()) ++taken_after_the_notice;
        } catch (const std::runtime_error&) {
            refused = true;
        }
        if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(refused) << written << " bytes taken";
    EXPECT_EQ(taken_after_the_notice, 0);  // the write that passes the limit is itself refused
    ASSERT_TRUE(events.WaitFor("log "));
    const std::string line = events.Starting("log ")[0];
    std::smatch measured;
    ASSERT_TRUE(std::regex_match(line, measured,
                                 std::regex("log Client " + connection->Guid() +
                                            R"( \(127\.0\.0\.1\) closed: it does not read, (\d+) bytes of texts )"
                                            R"(that are never dropped wait unsent and 65664 more would pass the limit )"
                                            R"(of 4194304)")))
        << line;
    const auto waiting = std::stoull(measured[1]);
    EXPECT_LE(waiting, 4194304u);
    EXPECT_GT(waiting + 65536 + OutgoingQueue::kCostPerText, 4194304u);
    EXPECT_EQ(events.Starting("log ").size(), 1u);
    EXPECT_TRUE(events.WaitFor("disconnect "));
    EXPECT_TRUE(WaitUntil([&] { return server.Count() == 0; }));
}

TEST_F(WritesTest, ClientsLeavingWhileAnotherThreadWritesToAll) {
    constexpr int kClients = 60;
    std::atomic<int> connected{0};
    server.OnConnect = [&](const TWebSocketConnectionPtr&) { ++connected; };
    PythonClient client(Open(), {"churn", std::to_string(kClients), "3"});

    std::atomic<bool> stop{false};
    std::atomic<long> writes{0}, refusals{0}, past_end{0};
    const auto text = std::make_shared<const std::string>(std::string(3400, 'j'));
    std::thread send_to_all([&] {
        while (!stop) {
            const int n = server.Count();
            for (int i = 0; i < n; ++i) {
                const auto connection = server.Item(i);
                if (!connection) {
                    ++past_end;
                    continue;
                }
                try {
                    connection->WriteData(text);
                    ++writes;
                } catch (const std::runtime_error&) {
                    ++refusals;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto lines = client.AllLines(std::chrono::seconds(90));
    stop = true;
    send_to_all.join();

    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "done " + std::to_string(kClients)) << ::testing::PrintToString(lines);
    EXPECT_EQ(connected.load(), kClients);
    EXPECT_TRUE(WaitUntil([&] { return server.Count() == 0; }));
    EXPECT_TRUE(events.WaitFor("disconnect ", kClients));
    EXPECT_GT(writes.load(), 0);
}

// Hears which connections a state's write completed for, and checks that
// none of them had had its disconnect event by then.
class WrittenRecorder : public TStateWritten {
public:
    WrittenRecorder(std::mutex& mutex, std::set<std::string>& disconnected, std::atomic<long>& told,
                    std::atomic<long>& after_disconnect)
        : mutex_(mutex), disconnected_(disconnected), told_(told), after_disconnect_(after_disconnect) {}
    bool Written(const std::vector<TWebSocketConnectionPtr>& connections, bool) const override {
        std::lock_guard lock(mutex_);
        for (const auto& connection : connections) {
            ++told_;
            if (disconnected_.count(connection->Guid()) != 0) ++after_disconnect_;
        }
        return true;
    }

private:
    std::mutex& mutex_;
    std::set<std::string>& disconnected_;
    std::atomic<long>& told_;
    std::atomic<long>& after_disconnect_;
};

TEST_F(WritesTest, StatesAreToldWrittenOnlyBeforeTheirConnectionsDisconnect) {
    constexpr int kClients = 60;
    std::mutex mutex;
    std::set<std::string> disconnected;
    std::atomic<long> told{0}, after_disconnect{0};
    server.OnDisconnect = [&](const TWebSocketConnectionPtr& c, int) {
        std::lock_guard lock(mutex);
        disconnected.insert(c->Guid());
    };
    PythonClient client(Open(), {"churn", std::to_string(kClients), "3"});

    std::atomic<bool> stop{false};
    // Small states without a pause between passes: what this looks for is a
    // write that completes in the same moment as its client goes away.
    std::thread send_to_all([&] {
        std::uint64_t version = 0;
        while (!stop) {
            const auto text = std::make_shared<const std::string>(std::string(200, 's'));
            const TStateWrittenPtr recorder(new WrittenRecorder(mutex, disconnected, told, after_disconnect));
            ++version;
            for (const auto& connection : server.Connections()) {
                try {
                    connection->WriteState(text, version, recorder);
                } catch (const std::runtime_error&) {
                }
            }
        }
    });
    const auto lines = client.AllLines(std::chrono::seconds(90));
    stop = true;
    send_to_all.join();

    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "done " + std::to_string(kClients)) << ::testing::PrintToString(lines);
    EXPECT_TRUE(WaitUntil([&] { return server.Count() == 0; }));
    server.SetActive(false);  // no event runs any more, so the records here may go
    EXPECT_GT(told.load(), 0);
    EXPECT_EQ(after_disconnect.load(), 0);
}

// Two clients that do not read, each far below its own limit, but together
// past the process's bound: the one holding the most is closed as not
// reading, and the other stays.
TEST_F(WritesTest, PastTheProcessBoundTheClientHoldingTheMostIsClosed) {
    TUnsentBudget& budget = TUnsentBudget::Process();
    const std::size_t limit = budget.Held() + 2 * 1024 * 1024;
    budget.SetLimit(limit);
    struct Restore {
        ~Restore() { TUnsentBudget::Process().SetLimit(TUnsentBudget::kProcessLimit); }
    } restore;
    GreetOnConnect();
    PythonClient first(Open(), {"slow_reader", "60"});
    ASSERT_EQ(first.NextLine(), "connected");
    ASSERT_TRUE(events.WaitFor("connect "));
    PythonClient second(Open(), {"slow_reader", "60"});
    ASSERT_EQ(second.NextLine(), "connected");
    ASSERT_TRUE(WaitUntil([&] { return server.Count() == 2; }));
    const auto most = server.Item(0);
    const auto fewer = server.Item(1);
    ASSERT_TRUE(most && fewer);

    // The kernel takes a few MiB of each before anything waits with us, and
    // on a busy machine it may take them well after the writes were queued:
    // `most` is filled until what waits for it stays, so that what `fewer`
    // adds passes the process's bound long before its own limit.
    const auto block = std::make_shared<const std::string>(64 * 1024, 'z');
    const std::size_t start = budget.Held();
    const std::size_t wanted = start + 1536 * 1024;
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 64 && budget.Held() < wanted; ++i) most->WriteData(block);
        const std::size_t filled = budget.Held();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (filled >= wanted && budget.Held() == filled) break;
    }
    ASSERT_GE(budget.Held(), wanted);
    // A peer that has just connected counts as reading while data still went
    // out to it lately; past that window, `most` has shown that it does not.
    std::this_thread::sleep_for(kPeerReadingWindow + std::chrono::milliseconds(500));
    bool refused = false;
    for (int i = 0; i < 4000 && !refused; ++i) {
        try {
            fewer->WriteData(block);
            most->WriteData(std::string("ping"));
        } catch (const std::runtime_error&) {
            refused = true;
        }
        if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(refused);
    ASSERT_TRUE(events.WaitFor("log "));
    const std::string line = events.Starting("log ")[0];
    EXPECT_TRUE(std::regex_match(line, std::regex("log Client " + most->Guid() +
                                                  R"( \(127\.0\.0\.1\) closed: it does not read, \d+ bytes of texts )"
                                                  R"(that are never dropped wait unsent and \d+ more would pass the )"
                                                  R"(limit of )" +
                                                  std::to_string(limit))))
        << line;
    EXPECT_EQ(events.Starting("log ").size(), 1u);
    EXPECT_NO_THROW(fewer->WriteData(std::string("still here")));
    EXPECT_TRUE(WaitUntil([&] { return server.Count() == 1; }));
    EXPECT_LE(budget.Held(), limit);
}

}  // namespace
}  // namespace sorvane::testing

namespace sorvane::testing {
namespace {

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A close waits for the write under way; to a client that never reads, that
// write never ends, yet the connection must not be held for good.
TEST_F(WritesTest, AClosedClientThatNeverReadsIsLetGoWhileAWriteToItWaits) {
    server.OnConnect = [](const TWebSocketConnectionPtr& c) {
        c->WriteData(std::make_shared<const std::string>(8 * 1024 * 1024, 'x'));
    };
    server.SetUnfinishedMessageTimeout(std::chrono::milliseconds(300));
    const int port = Open();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(WaitUntil([&] { return server.Count() == 1; }));
    const std::size_t held = OpenDescriptors();
    // The first bytes of a frame header, then nothing: the server closes the
    // connection for its unfinished message while the large text still waits.
    const unsigned char header[] = {0x81, 0xFE};
    ASSERT_EQ(write(fd, header, sizeof header), static_cast<ssize_t>(sizeof header));
    ASSERT_TRUE(WaitUntil([&] { return server.Count() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == held - 1; }, std::chrono::seconds(60)))
        << "the server still holds the connection's socket";
    close(fd);
}

}  // namespace
}  // namespace sorvane::testing
