// The limiter on its own, against a clock the test moves: no test here waits.
#include "logging/log_rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvane {
namespace {

using namespace std::chrono_literals;
using Clock = TLogRateLimiter::Clock;
using Lines = std::vector<std::string>;

// Budgets in lines alone, where bytes never hold a line back.
constexpr double kNoByteLimit = 1e12;
const TLogKind kFailedLogin{"HTTP: Login ERROR user:", TLogBudget{20, 100, kNoByteLimit, kNoByteLimit}};
constexpr std::size_t kShortLine = 60;  // bytes as written, time stamp and line end included

// How many of `count` lines of `bytes` each offered at `at` are admitted.
int admitted(TLogRateLimiter& limiter, const TLogKind& kind, int count, Clock::time_point at,
             std::size_t bytes = kShortLine) {
    int written = 0;
    for (int i = 0; i < count; ++i) written += limiter.Admit(kind, bytes, at) ? 1 : 0;
    return written;
}

// The counts that the summaries of `kind` tell.
std::uint64_t told(const Lines& summaries, const TLogKind& kind) {
    const std::string before = "Left out: [";
    const std::string after = "] more lines like \"" + kind.start + "...\"";
    std::uint64_t sum = 0;
    for (const std::string& line : summaries)
        if (line.starts_with(before) && line.ends_with(after))
            sum += std::stoull(line.substr(before.size(), line.size() - before.size() - after.size()));
    return sum;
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
        ASSERT_TRUE(limiter.Admit(kFailedLogin, kShortLine, t0 + i * 100ms)) << i;
        ASSERT_TRUE(limiter.TakeSummaries(t0 + i * 100ms).empty());
    }
    EXPECT_TRUE(limiter.TakeAllSummaries().empty());
}

// Kinds without a rate here, so that every line past the burst is left out.
TEST(LogRateLimiterTest, EachKindTellsAtMostOnceASecondAndOnlyOfWhatItLeftOut) {
    const TLogKind login{"HTTP: Login ERROR user:", TLogBudget{0, 100, kNoByteLimit, kNoByteLimit}};
    const TLogKind refused{"HTTP: Connect refused:[", TLogBudget{0, 100, kNoByteLimit, kNoByteLimit}};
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
    // A connect ("Connect: " an IPv6 address and the identifier), and the
    // longer line of a connection that ended.
    const TLogKind connect{"Connect: ", kClientReconnectBudget};
    const TLogKind closed{"Client ... closed:", kClientReconnectBudget};
    EXPECT_EQ(admitted(limiter, connect, 2000, Clock::time_point{}, 100), 2000);
    EXPECT_EQ(admitted(limiter, closed, 2000, Clock::time_point{}, 250), 2000);
    EXPECT_TRUE(limiter.TakeAllSummaries().empty());
}

// A flood of lines of one size, 100 a second for an hour: however long the
// lines, no more is written than the bursts and the rates let through, in
// lines and in bytes, no less than they let through, and every line left out
// is told.
TEST(LogRateLimiterTest, LongLinesAreHeldToTheRateInBytes) {
    const TLogBudget& budget = kPeerLineBudget;
    for (const std::size_t bytes :
         {std::size_t{20}, kShortLine, std::size_t{1038}, std::size_t{2040}, std::size_t{4100}}) {
        SCOPED_TRACE(bytes);
        TLogRateLimiter limiter;
        const TLogKind kind{"HTTP: Cross-site refused:[", budget};
        const Clock::time_point t0{};
        constexpr int kSeconds = 3600;
        std::uint64_t written = 0, offered = 0, left_out = 0;
        for (int tick = 0; tick < kSeconds * 10; ++tick) {
            const Clock::time_point at = t0 + tick * 100ms;
            written += admitted(limiter, kind, 10, at, bytes);
            offered += 10;
            left_out += told(limiter.TakeSummaries(at), kind);
        }
        left_out += told(limiter.TakeAllSummaries(), kind);
        EXPECT_EQ(written + left_out, offered);
        EXPECT_LE(written, budget.burst + budget.per_second * kSeconds);
        EXPECT_LE(written * bytes, budget.burst_bytes + budget.bytes_per_second * kSeconds);
        const double rate = std::min(budget.per_second * bytes, budget.bytes_per_second);
        EXPECT_GE(written * bytes, rate * kSeconds);
    }
}

// A flood of the longest lines and of short ones, which leaves neither lines
// nor bytes over; two seconds later an ordinary line is written.
TEST(LogRateLimiterTest, AnOrdinaryLineIsWrittenTwoSecondsAfterAFlood) {
    TLogRateLimiter limiter;
    const TLogKind kind{"HTTP: Login ERROR user:", kPeerLineBudget};
    const Clock::time_point t0{};
    for (int tick = 0; tick < 200; ++tick) {
        admitted(limiter, kind, 50, t0 + tick * 100ms, 2040);
        admitted(limiter, kind, 50, t0 + tick * 100ms, kShortLine);
    }
    EXPECT_EQ(admitted(limiter, kind, 1, t0 + 199 * 100ms, kShortLine), 0);
    EXPECT_EQ(admitted(limiter, kind, 1, t0 + 22s, kShortLine), 1);
}

TEST(LogRateLimiterTest, TheSummaryCannotPassForALineOfItsKind) {
    const std::string line = left_out(kFailedLogin, 1234);
    EXPECT_EQ(line, "Left out: [1234] more lines like \"HTTP: Login ERROR user:...\"");
    EXPECT_FALSE(line.starts_with(kFailedLogin.start));
}

}  // namespace
}  // namespace sorvane
