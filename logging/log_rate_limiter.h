#pragma once
// Holds back the lines of each limited kind beyond its budget (two token
// buckets, one of lines and one of bytes: up to the burst at once after a
// quiet time, then the rate), counts them, and says how many were left out:
// one line per kind at most once a second, only when something was left out.
//
// Threads: Admit from any producer, the Take operations from the writer; one
// mutex guards every kind's bucket, held for a few arithmetic steps and never
// while a line is queued or written. Times come from the caller (a steady
// clock in the writer, so that a change of the wall clock neither frees nor
// holds back lines).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/log_kind.h"

namespace sorvane {

class TLogRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // True when the line, `bytes` long as written, is to be written; else it
    // is counted as left out.
    bool Admit(const TLogKind& kind, std::size_t bytes, Clock::time_point now);

    // A line for every kind that has left out lines since it last told of
    // them, and last told a second or more ago (or never).
    std::vector<std::string> TakeSummaries(Clock::time_point now);
    // A line for every kind that has left out lines, whenever it last told:
    // at the writer's end, so that no count is lost.
    std::vector<std::string> TakeAllSummaries();

    // "Left out: [N] more lines like "<start>..."": it begins as no line of
    // any kind does, so that it cannot pass for one of them, and names the
    // kind so that a search for the lines finds it too.
    static std::string SummaryLine(const std::string& start, std::uint64_t left_out);

private:
    struct Bucket {
        TLogBudget budget;
        double lines;
        double bytes;
        Clock::time_point refilled;
        std::uint64_t left_out = 0;
        std::optional<Clock::time_point> last_told;
    };

    static void refill(Bucket& bucket, Clock::time_point now);
    std::vector<std::string> take(std::optional<Clock::time_point> now);

    std::mutex mutex_;
    // By start; a kind keeps its bucket for the limiter's lifetime, which is
    // bounded because kinds are named in code, never made from peers' texts.
    std::map<std::string, Bucket, std::less<>> kinds_;
};

}  // namespace sorvane
