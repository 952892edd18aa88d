#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// Whether `happened` comes true within a bound that only a fault misses: a new
// thread may wait long for a core on a busy machine or under a sanitizer.
template <class Predicate>
bool Eventually(Predicate happened) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!happened() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
    return happened();
}

// A worker as the system's workers are built: its members first, its thread
// last, so that the thread is joined before any member goes.
class PollingWorker {
public:
    explicit PollingWorker(bool CreateSuspended) {
        if (!CreateSuspended) FThread.Start();
    }

    std::atomic<int> passes{0};
    std::atomic<bool> do_terminate_ran{false};
    std::atomic<bool> do_terminate_on_worker{false};
    std::atomic<bool> executed_before_do_terminate{false};
    std::thread::id execute_thread;
    TThread FThread{[this] { Execute(); }, [this] { DoTerminate(); }};

private:
    void Execute() {
        execute_thread = std::this_thread::get_id();
        while (!FThread.Terminated()) {
            ++passes;
            std::this_thread::sleep_for(1ms);
        }
    }
    void DoTerminate() {
        do_terminate_on_worker = std::this_thread::get_id() == execute_thread;
        executed_before_do_terminate = passes > 0;
        do_terminate_ran = true;
    }
};

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterStart) {
    PollingWorker w(true);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(w.passes, 0);
    w.FThread.Start();
    EXPECT_TRUE(Eventually([&] { return w.passes > 0; }));
    w.FThread.Terminate();
    w.FThread.WaitFor();
    EXPECT_TRUE(w.FThread.Finished());
    EXPECT_TRUE(w.do_terminate_ran);
    EXPECT_TRUE(w.do_terminate_on_worker);
    EXPECT_TRUE(w.executed_before_do_terminate);
}

TEST(ThreadTest, NotSuspendedRunsOnceConstructed) {
    PollingWorker w(false);
    EXPECT_TRUE(Eventually([&] { return w.passes > 0; }));
}

TEST(ThreadTest, NeverStartedThreadIsReleasedWithoutRunningItsBody) {
    auto w = std::make_unique<PollingWorker>(true);
    w->FThread.Terminate();
    w->FThread.WaitFor();
    EXPECT_EQ(w->passes, 0);
    EXPECT_FALSE(w->do_terminate_ran);
    w.reset();  // must not hang
}

TEST(ThreadTest, ExceptionOutOfExecuteStillRunsDoTerminate) {
    std::atomic<bool> do_terminate_ran{false};
    TThread t([] { throw std::runtime_error("boom"); }, [&] { do_terminate_ran = true; });
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(do_terminate_ran);
    EXPECT_TRUE(t.Finished());
}

TEST(ThreadTest, WaitForFromSeveralThreadsIsSafe) {
    PollingWorker w(false);
    w.FThread.Terminate();
    std::thread a([&] { w.FThread.WaitFor(); });
    std::thread b([&] { w.FThread.WaitFor(); });
    a.join();
    b.join();
    EXPECT_TRUE(w.FThread.Finished());
}

// What a worker's three steps saw, kept outside the worker so that it can be
// read after the worker is gone.
struct StepRecord {
    std::mutex mutex;
    std::vector<std::string> steps;
    std::thread::id destroyed_on;
};

// A worker whose body and end step use heap members of its own, and whose end
// step takes a while: freed without Terminate and WaitFor, it must keep those
// members whole until both have returned (AddressSanitizer and
// ThreadSanitizer tell when it does not).
class BusyWorker {
public:
    explicit BusyWorker(StepRecord& record) : record_(record) { FThread.Start(); }
    std::atomic<bool> running{false};

private:
    void Execute() {
        running = true;
        while (!FThread.Terminated()) {
            passes_.push_back(passes_.size());
            if (passes_.size() > 1000) passes_.clear();
        }
        steps_.push_back("Execute");
    }
    void DoTerminate() {
        std::this_thread::sleep_for(50ms);
        passes_.assign(10000, 1);
        steps_.push_back("DoTerminate");
    }
    void Destroy() {
        steps_.push_back("Destroy");
        std::lock_guard lock(record_.mutex);
        record_.steps = steps_;
        record_.destroyed_on = std::this_thread::get_id();
    }

    StepRecord& record_;
    std::vector<std::size_t> passes_;
    std::vector<std::string> steps_;
    TThread FThread{[this] { Execute(); }, [this] { DoTerminate(); }, [this] { Destroy(); }};
};

TEST(ThreadTest, WorkerFreedWhileItsBodyRunsKeepsItsMembersUntilTheBodyAndEndStepAreDone) {
    StepRecord record;
    auto worker = std::make_unique<BusyWorker>(record);
    ASSERT_TRUE(Eventually([&] { return worker->running.load(); }));
    worker.reset();
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.steps, (std::vector<std::string>{"Execute", "DoTerminate", "Destroy"}));
    EXPECT_EQ(record.destroyed_on, std::this_thread::get_id());
}

TEST(ThreadTest, NeverStartedWorkerStillRunsItsDestructionStep) {
    std::atomic<int> ran{0};
    {
        TThread t([&] { ran += 1; }, [&] { ran += 10; }, [&] { ran += 100; });
    }
    EXPECT_EQ(ran, 100);
}

}  // namespace
}  // namespace sorvane
