/*
 * Keeps a line bucket and a byte bucket per kind, refilled by elapsed time on each Admit; a line
 * must afford both or it is only counted, and take turns those counts into summary lines and
 * resets them.
 */
#include "logging/log_rate_limiter.h"

#include <algorithm>

namespace sorvane {
namespace {

constexpr auto kSummaryInterval = std::chrono::seconds(1);

}  // namespace

bool TLogRateLimiter::Admit(const TLogKind& kind, std::size_t bytes, Clock::time_point now) {
    const double size = static_cast<double>(bytes);
    std::lock_guard lock(mutex_);
    auto found = kinds_.find(kind.start);
    // A kind's first line creates its bucket full, at the burst, and copies the kind's budget;
    // later calls use the stored copy.
    if (found == kinds_.end()) {
        const TLogBudget& budget = kind.budget;
        found =
            kinds_.emplace(kind.start, Bucket{budget, budget.burst, budget.burst_bytes, now, 0, std::nullopt}).first;
    }
    Bucket& bucket = found->second;
    refill(bucket, now);
    if (bucket.lines >= 1 && bucket.bytes >= size) {
        bucket.lines -= 1;
        bucket.bytes -= size;
        return true;
    }
    ++bucket.left_out;
    return false;
}

void TLogRateLimiter::refill(Bucket& bucket, Clock::time_point now) {
    // A time not later than the last refill adds nothing, so the buckets never shrink here.
    if (now <= bucket.refilled) return;
    const double seconds = std::chrono::duration<double>(now - bucket.refilled).count();
    const TLogBudget& budget = bucket.budget;
    // With per_second 5 and burst 10, 0.4 s after emptying yields 2 lines, never more than 10.
    bucket.lines = std::min(budget.burst, bucket.lines + seconds * budget.per_second);
    bucket.bytes = std::min(budget.burst_bytes, bucket.bytes + seconds * budget.bytes_per_second);
    bucket.refilled = now;
}

std::vector<std::string> TLogRateLimiter::TakeSummaries(Clock::time_point now) { return take(now); }

std::vector<std::string> TLogRateLimiter::TakeAllSummaries() { return take(std::nullopt); }

std::vector<std::string> TLogRateLimiter::take(std::optional<Clock::time_point> now) {
    std::vector<std::string> lines;
    std::lock_guard lock(mutex_);
    for (auto& [start, bucket] : kinds_) {
        if (bucket.left_out == 0) continue;
        // Without a time, at the end, every count is told and last_told stays unchanged.
        if (now && bucket.last_told && *now - *bucket.last_told < kSummaryInterval) continue;
        lines.push_back(SummaryLine(start, bucket.left_out));
        bucket.left_out = 0;
        if (now) bucket.last_told = *now;
    }
    return lines;
}

std::string TLogRateLimiter::SummaryLine(const std::string& start, std::uint64_t left_out) {
    return "Left out: [" + std::to_string(left_out) + "] more lines like \"" + start + "...\"";
}

}  // namespace sorvane
