#include "logging/log_rate_limiter.h"

#include <algorithm>

namespace sorvane {
namespace {

constexpr auto kSummaryInterval = std::chrono::seconds(1);

}  // namespace

bool TLogRateLimiter::Admit(const TLogKind& kind, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto found = kinds_.find(kind.start);
    if (found == kinds_.end())
        found = kinds_.emplace(kind.start, Bucket{kind.budget, kind.budget.burst, now, 0, std::nullopt}).first;
    Bucket& bucket = found->second;
    if (now > bucket.refilled) {
        const double seconds = std::chrono::duration<double>(now - bucket.refilled).count();
        bucket.tokens = std::min(bucket.budget.burst, bucket.tokens + seconds * bucket.budget.per_second);
        bucket.refilled = now;
    }
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return true;
    }
    ++bucket.left_out;
    return false;
}

std::vector<std::string> TLogRateLimiter::TakeSummaries(Clock::time_point now) { return take(now); }

std::vector<std::string> TLogRateLimiter::TakeAllSummaries() { return take(std::nullopt); }

std::vector<std::string> TLogRateLimiter::take(std::optional<Clock::time_point> now) {
    std::vector<std::string> lines;
    std::lock_guard lock(mutex_);
    for (auto& [start, bucket] : kinds_) {
        if (bucket.left_out == 0) continue;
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
