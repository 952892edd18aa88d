/*
 * Checks the containers that hand work between threads: a bounded queue whose Put blocks while
 * full and fails after Release, a closable queue that still hands out what came before Close, a
 * queue of work run by whichever thread calls it, a mutex that knows its holder, a list with a
 * reentrant lock, and a list of client slots. The timing checks sleep briefly so a second thread
 * reaches its blocking call before the main thread acts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bounded_queue.h"
#include "platform/checked_mutex.h"
#include "platform/closable_queue.h"
#include "platform/delivery_list.h"
#include "platform/locked_list.h"
#include "platform/main_thread_queue.h"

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
    // Gives the producer time to block on the full queue; taking 1 then frees a place and lets
    // Put(3) return.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(third_done);
    EXPECT_EQ(q.TryTake(), 1);
    producer.join();
    EXPECT_TRUE(third_done);
    EXPECT_EQ(q.TryTake(), 2);
    EXPECT_EQ(q.TryTake(), 3);
    EXPECT_FALSE(q.TryTake().has_value());
    EXPECT_EQ(q.Count(), 0u);
}

TEST(BoundedQueueTest, ReleaseWakesWaitingProducersAndDropsTheirItems) {
    TBoundedQueue<std::unique_ptr<int>> q(1);
    ASSERT_TRUE(q.Put(std::make_unique<int>(1)));
    std::vector<std::thread> producers;
    std::atomic<int> dropped{0};
    for (int i = 0; i < 4; ++i)
        producers.emplace_back([&] {
            // Each Put blocked on the full queue returns false once Release wakes it, and its item
            // is dropped rather than queued.
            if (!q.Put(std::make_unique<int>(2))) ++dropped;
        });
    std::this_thread::sleep_for(50ms);
    q.Release();
    for (auto& p : producers) p.join();
    EXPECT_EQ(dropped, 4);
    // After Release later Puts are refused too, yet the item queued before it can still be taken.
    EXPECT_FALSE(q.Put(std::make_unique<int>(3)));
    auto left = q.TryTake();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(**left, 1);
    EXPECT_FALSE(q.TryTake().has_value());
}

TEST(BoundedQueueTest, UnboundedPutPassesTheLimit) {
    TBoundedQueue<int> q(1);
    q.Put(1);
    // PutUnbounded succeeds at capacity 1, so Count can exceed the bound.
    EXPECT_TRUE(q.PutUnbounded(2));
    EXPECT_EQ(q.Count(), 2u);
}

TEST(ClosableQueueTest, KeepsOrderAndHandsOutWhatWasQueuedBeforeTheClose) {
    TClosableQueue<int> q;
    EXPECT_TRUE(q.Push(1));
    EXPECT_TRUE(q.Push(2));
    EXPECT_TRUE(q.Push(3));
    EXPECT_EQ(q.Pop(), 1);
    q.Close();
    EXPECT_FALSE(q.Push(4));  // dropped
    // TakeAll hands out what remained before the close, in order.
    EXPECT_EQ(q.TakeAll(), (std::deque<int>{2, 3}));
    EXPECT_FALSE(q.Pop().has_value());  // closed and drained: no wait
}

TEST(ClosableQueueTest, CloseWakesAWaitingConsumer) {
    TClosableQueue<int> q;
    std::thread consumer([&] {
        EXPECT_EQ(q.Pop(), 5);
        EXPECT_FALSE(q.Pop().has_value());
    });
    // The sleeps let the consumer wait first on an empty queue and then again on the emptied one,
    // so only Close can end its second Pop.
    std::this_thread::sleep_for(20ms);
    q.Push(5);
    std::this_thread::sleep_for(20ms);
    q.Close();
    consumer.join();
}

TEST(MainThreadQueueTest, RunsWorkInOrderOnTheRunningThreadOnly) {
    TMainThreadQueue q;
    std::vector<int> ran;
    std::vector<bool> ran_here;
    for (int i = 0; i < 3; ++i)
        q.Post([&, i] {
            ran.push_back(i);
            // RunsHere is true only while RunPending runs the work, as the checks before and after
            // it show.
            ran_here.push_back(q.RunsHere());
        });
    EXPECT_FALSE(q.RunsHere());
    EXPECT_EQ(q.RunPending(), 3u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ran_here, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(q.RunsHere());

    q.Post([&] { ran.push_back(3); });
    // Work posted before Close still runs; Post after Close returns false.
    q.Close();
    EXPECT_FALSE(q.Post([&] { ran.push_back(4); }));
    // RunUntilClosed on a queue already closed runs the pending work and returns instead of
    // blocking.
    std::thread runner([&] { q.RunUntilClosed(); });  // runs what came before the close, then returns
    runner.join();
    EXPECT_EQ(ran.back(), 3);
}

#ifndef NDEBUG
// Compiled only in builds without NDEBUG.
TEST(CheckedMutexTest, KnowsWhetherTheCallingThreadHoldsIt) {
    TCheckedMutex<std::recursive_mutex> mutex;
    EXPECT_FALSE(mutex.HeldHere());
    {
        std::lock_guard outer(mutex);
        {
            std::lock_guard inner(mutex);
            EXPECT_TRUE(mutex.HeldHere());
        }
        EXPECT_TRUE(mutex.HeldHere());  // still held by the outer lock
        bool held_elsewhere = true;
        // Another thread must see false while this thread holds the lock.
        std::thread([&] { held_elsewhere = mutex.HeldHere(); }).join();
        EXPECT_FALSE(held_elsewhere);
    }
    EXPECT_FALSE(mutex.HeldHere());
}
#endif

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
    // The second LockList on the same thread must not block, and Clear made while both are held
    // empties the list seen through either.
    auto inner = list.LockList();  // same thread again: must not deadlock
    list.Clear();
    EXPECT_TRUE(inner->empty());
}

TEST(DeliveryListTest, KeepsEachClientOnceAndCountsThoseThatHaveGone) {
    TDeliveryList list;
    EXPECT_TRUE(list.Add(2));
    EXPECT_TRUE(list.Add(1));
    EXPECT_FALSE(list.Add(2));
    EXPECT_EQ(list.Count(), 2u);
    // OpenSlots comes back in ascending order although 2 was added first, and the duplicate Add of
    // 2 left a single entry.
    EXPECT_EQ(list.OpenSlots(), (std::vector<TDeliveryList::Slot>{1, 2}));
    // A released slot still counts in Count but is no longer contained.
    list.Release(2);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_TRUE(list.Contains(1));
    EXPECT_FALSE(list.Contains(2));
}

}  // namespace
}  // namespace sorvane
