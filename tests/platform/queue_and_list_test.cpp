#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/bounded_queue.h"
#include "platform/delivery_list.h"
#include "platform/locked_list.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueueTest, KeepsOrderAndBlocksProducerWhileFull) {
    TBoundedQueue<int> q(2);
    ASSERT_TRUE(q.Put(1));
    ASSERT_TRUE(q.Put(2));
    std::atomic<bool> third_done{false};
    std::thread producer([&] {
        q.Put(3);
        third_done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(third_done);
    EXPECT_EQ(q.Take(), 1);
    producer.join();
    EXPECT_TRUE(third_done);
    EXPECT_EQ(q.Take(), 2);
    EXPECT_EQ(q.Take(), 3);
    EXPECT_EQ(q.Count(), 0u);
}

TEST(BoundedQueueTest, ReleaseWakesWaitingProducersAndDropsTheirItems) {
    TBoundedQueue<std::unique_ptr<int>> q(1);
    ASSERT_TRUE(q.Put(std::make_unique<int>(1)));
    std::vector<std::thread> producers;
    std::atomic<int> dropped{0};
    for (int i = 0; i < 4; ++i)
        producers.emplace_back([&] {
            if (!q.Put(std::make_unique<int>(2))) ++dropped;
        });
    std::this_thread::sleep_for(50ms);
    q.Release();
    for (auto& p : producers) p.join();
    EXPECT_EQ(dropped, 4);
    EXPECT_FALSE(q.Put(std::make_unique<int>(3)));
    auto left = q.TryTake();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(**left, 1);
    EXPECT_FALSE(q.TryTake().has_value());
}

TEST(BoundedQueueTest, TakeWaitsForAnItemAndReturnsEmptyAfterRelease) {
    TBoundedQueue<int> q(3);
    std::thread consumer([&] { EXPECT_EQ(q.Take(), 7); });
    std::this_thread::sleep_for(20ms);
    q.Put(7);
    consumer.join();
    std::thread waiting([&] { EXPECT_FALSE(q.Take().has_value()); });
    std::this_thread::sleep_for(20ms);
    q.Release();
    waiting.join();
}

TEST(BoundedQueueTest, UnboundedPutPassesTheLimit) {
    TBoundedQueue<int> q(1);
    q.Put(1);
    EXPECT_TRUE(q.PutUnbounded(2));
    EXPECT_EQ(q.Count(), 2u);
}

TEST(LockedListTest, LockIsReentrantAndGuardsConcurrentAdds) {
    TLockedList<int> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) list.Add(std::make_unique<int>(i));
        });
    for (auto& t : threads) t.join();
    auto outer = list.LockList();
    EXPECT_EQ(outer->size(), 8000u);
    auto inner = list.LockList();  // same thread again: must not deadlock
    list.Clear();
    EXPECT_TRUE(inner->empty());
}

TEST(DeliveryListTest, KeepsFirstOrderAndEachIdentifierOnce) {
    TDeliveryList list;
    EXPECT_TRUE(list.Add("B"));
    EXPECT_TRUE(list.Add("A"));
    EXPECT_FALSE(list.Add("B"));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"B", "A"}));
    EXPECT_TRUE(list.Contains("A"));
    EXPECT_FALSE(list.Contains("a"));
}

}  // namespace
}  // namespace sorvane
