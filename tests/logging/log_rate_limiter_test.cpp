// The limiter on its own, against a clock the test moves: no test here waits.
#include "logging/log_rate_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using Clock = TLogRateLimiter::Clock;
using Lines = std::vector<std::string>;

const TLogKind kFailedLogin{"HTTP: Login ERROR user:", TLogBudget{20, 100}};

// How many of `count` lines offered at `at` are admitted.
int admitted(TLogRateLimiter& limiter, const TLogKind& kind, int count, Clock::time_point at) {
    int written = 0;
    for (int i = 0; i < count; ++i) written += limiter.Admit(kind, at) ? 1 : 0;
    return written;
}

std::string left_out(const TLogKind& kind, int count) { return TLogRateLimiter::SummaryLine(kind.start, count); }

TEST(LogRateLimiterTest, TheBurstThenTheRateIsWrittenAndTheRestCounted) {
    TLogRateLimiter limiter;
    const Clock::time_point t0{};
    EXPECT_EQ(admitted(limiter, kFailedLogin, 1000, t0), 100);
    EXPECT_EQ(limiter.TakeSummaries(t0), Lines{left_out(kFailedLogin, 900)});
    // Each further second lets its rate through, however hard the flood.
    for (int second = 1; second <= 5; ++second) {
        SCOPED_TRACE(second);
        EXPECT_EQ(admitted(limiter, kFailedLogin, 1000, t0 + second * 1s), 20);
        EXPECT_EQ(limiter.TakeSummaries(t0 + second * 1s), Lines{left_out(kFailedLogin, 980)});
    }
    // A quiet time fills the burst again, to no more than the burst.
    EXPECT_EQ(admitted(limiter, kFailedLogin, 1000, t0 + 1h), 100);
}

TEST(LogRateLimiterTest, AnOrdinaryRateIsAllWrittenAndToldOfByNothing) {
    TLogRateLimiter limiter;
    const Clock::time_point t0{};
    for (int i = 0; i < 10000; ++i) {
        // Ten a second for a quarter of an hour: half the rate.
        ASSERT_TRUE(limiter.Admit(kFailedLogin, t0 + i * 100ms)) << i;
        ASSERT_TRUE(limiter.TakeSummaries(t0 + i * 100ms).empty());
    }
    EXPECT_TRUE(limiter.TakeAllSummaries().empty());
}

// Kinds without a rate here, so that every line past the burst is left out.
TEST(LogRateLimiterTest, EachKindTellsAtMostOnceASecondAndOnlyOfWhatItLeftOut) {
    const TLogKind login{"HTTP: Login ERROR user:", TLogBudget{0, 100}};
    const TLogKind refused{"HTTP: Connect refused:[", TLogBudget{0, 100}};
    TLogRateLimiter limiter;
    const Clock::time_point t0{};
    admitted(limiter, login, 101, t0);
    EXPECT_EQ(limiter.TakeSummaries(t0), Lines{left_out(login, 1)});
    // Left out again within the second: counted, told only once it has passed.
    admitted(limiter, login, 7, t0 + 100ms);
    EXPECT_TRUE(limiter.TakeSummaries(t0 + 120ms).empty());
    EXPECT_TRUE(limiter.TakeSummaries(t0 + 999ms).empty());
    EXPECT_EQ(limiter.TakeSummaries(t0 + 1s), Lines{left_out(login, 7)});
    // Nothing left out since: nothing to tell, however long it is.
    EXPECT_TRUE(limiter.TakeSummaries(t0 + 5s).empty());
    // The other kind has a budget and a second of its own.
    admitted(limiter, login, 20, t0 + 5s);
    EXPECT_EQ(admitted(limiter, refused, 103, t0 + 5s), 100);
    EXPECT_EQ(limiter.TakeSummaries(t0 + 5s), (Lines{left_out(refused, 3), left_out(login, 20)}));
    admitted(limiter, refused, 10, t0 + 5500ms);
    EXPECT_TRUE(limiter.TakeSummaries(t0 + 5500ms).empty());
    // The end tells every count still held, without waiting for the second.
    EXPECT_EQ(limiter.TakeAllSummaries(), Lines{left_out(refused, 10)});
    EXPECT_TRUE(limiter.TakeAllSummaries().empty());
}

TEST(LogRateLimiterTest, AReconnectBurstOfAWholeSiteIsWrittenWhole) {
    TLogRateLimiter limiter;
    const TLogKind connect{"Connect: ", kClientReconnectBudget};
    EXPECT_EQ(admitted(limiter, connect, 2000, Clock::time_point{}), 2000);
    EXPECT_TRUE(limiter.TakeAllSummaries().empty());
}

TEST(LogRateLimiterTest, TheSummaryCannotPassForALineOfItsKind) {
    const std::string line = left_out(kFailedLogin, 1234);
    EXPECT_EQ(line, "Left out: [1234] more lines like \"HTTP: Login ERROR user:...\"");
    EXPECT_FALSE(line.starts_with(kFailedLogin.start));
}

}  // namespace
}  // namespace sorvane
