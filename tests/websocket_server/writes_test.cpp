// Writing from many threads, to clients that read slowly or go away.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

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

TEST_F(WritesTest, ClientThatDoesNotReadIsClosedAtTheUnsentLimit) {
    GreetOnConnect();
    PythonClient client(Open(), {"slow_reader", "60"});
    ASSERT_EQ(client.NextLine(), "connected");
    ASSERT_TRUE(events.WaitFor("connect "));  // the client may see the handshake answer first
    const auto connection = server.Item(0);
    ASSERT_NE(connection, nullptr);

    const auto block = std::make_shared<const std::string>(64 * 1024, 'z');
    std::size_t written = 0;
    bool refused = false;
    // Bounded: the kernel buffers a few MiB, then 4 MiB pile up with us.
    for (int i = 0; i < 4000 && !refused; ++i) {
        try {
            connection->WriteData(block);
            written += block->size();
        } catch (const std::runtime_error&) {
            refused = true;
        }
        if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(refused) << written << " bytes taken";
    ASSERT_TRUE(events.WaitFor("log "));
    const std::string line = events.Starting("log ")[0];
    EXPECT_NE(line.find(connection->Guid()), std::string::npos) << line;
    EXPECT_NE(line.find("does not read"), std::string::npos) << line;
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

}  // namespace
}  // namespace sorvane::testing
