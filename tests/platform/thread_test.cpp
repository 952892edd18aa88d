#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/thread.h"

namespace sorvane {
namespace {

using namespace std::chrono_literals;

class PollingThread : public TThread {
public:
    using TThread::TThread;
    std::atomic<int> passes{0};
    std::atomic<bool> do_terminate_ran{false};
    std::atomic<bool> do_terminate_on_worker{false};
    std::atomic<bool> executed_before_do_terminate{false};
    std::thread::id execute_thread;

protected:
    void Execute() override {
        execute_thread = std::this_thread::get_id();
        while (!Terminated()) {
            ++passes;
            std::this_thread::sleep_for(1ms);
        }
    }
    void DoTerminate() override {
        do_terminate_on_worker = std::this_thread::get_id() == execute_thread;
        executed_before_do_terminate = passes > 0;
        do_terminate_ran = true;
    }
};

class ThrowingThread : public TThread {
public:
    using TThread::TThread;
    std::atomic<bool> do_terminate_ran{false};

protected:
    void Execute() override { throw std::runtime_error("boom"); }
    void DoTerminate() override { do_terminate_ran = true; }
};

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterStart) {
    PollingThread t(true);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(t.passes, 0);
    t.Start();
    for (int i = 0; i < 500 && t.passes == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_GT(t.passes, 0);
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    EXPECT_TRUE(t.do_terminate_ran);
    EXPECT_TRUE(t.do_terminate_on_worker);
    EXPECT_TRUE(t.executed_before_do_terminate);
}

TEST(ThreadTest, CreateNotSuspendedStartsOnceConstructed) {
    auto t = TThread::Create<PollingThread>(false);
    for (int i = 0; i < 500 && t->passes == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_GT(t->passes, 0);
    t->Terminate();
    t->WaitFor();
}

TEST(ThreadTest, NeverStartedThreadIsReleasedWithoutRunningItsBody) {
    auto t = std::make_unique<PollingThread>(true);
    t->Terminate();
    t->WaitFor();
    EXPECT_EQ(t->passes, 0);
    EXPECT_FALSE(t->do_terminate_ran);
    t.reset();  // must not hang
}

TEST(ThreadTest, ExceptionOutOfExecuteStillRunsDoTerminate) {
    ThrowingThread t(false);
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(t.do_terminate_ran);
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

TEST(ThreadTest, WaitForFromSeveralThreadsIsSafe) {
    PollingThread t(true);
    t.Start();
    t.Terminate();
    std::thread a([&] { t.WaitFor(); });
    std::thread b([&] { t.WaitFor(); });
    a.join();
    b.join();
    EXPECT_TRUE(t.Finished());
}

// A worker whose body reads a member of its own and whose destructor forgets
// to end the thread before that member goes.
class ForgetfulThread : public TThread {
public:
    using TThread::TThread;
    std::atomic<int> own_member{0};

protected:
    void Execute() override {
        while (!Terminated()) own_member.fetch_add(1);
    }
};

#ifndef NDEBUG
TEST(ThreadDeathTest, SubclassThatDoesNotJoinInItsDestructorIsCaughtInDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ForgetfulThread t(false);
            t.Start();
        },
        "StopAndJoin");
}
#endif

TEST(ThreadTest, NeverStartedSubclassNeedsNoJoin) {
    ForgetfulThread t(true);  // released by the base, the body never runs
}

}  // namespace
}  // namespace sorvane
