#pragma once
// What the peers of the whole process make us hold, both network servers
// together, counted at what it costs us. Each connection has limits of its
// own, but thousands of peers, each under its own limit, would still hold
// more than the host has; so the process has one bound for all of them,
// beyond which the peers holding the most are closed. TUnsentBudget counts
// what waits to go out, TInputBudget what has come in unfinished.
//
// Threads: Charge and Release may be called from any thread, also under a
// connection's lock. Enforce has the sources list their peers, each server
// taking its connections' locks in turn, so it must be called with none of
// them held. A thread of the budget's own repeats the rounds that left the
// total over the limit.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sorvane {

class TPeerBudget {
public:
    explicit TPeerBudget(std::size_t limit) : limit_(limit) {}
    ~TPeerBudget();
    TPeerBudget(const TPeerBudget&) = delete;
    TPeerBudget& operator=(const TPeerBudget&) = delete;

    // One peer as a server describes it when the budget is over its limit:
    // what it holds, and how to close it (`held_by_all` is the budget's total
    // at that moment). A peer that is `exempt` is never closed by a round,
    // whatever it holds.
    struct Holder {
        std::size_t held = 0;
        std::function<void(std::size_t held_by_all, std::size_t limit)> close;
        bool exempt = false;
    };
    // A server lists its open peers into the vector; it is called only while
    // the budget is over its limit.
    using Source = std::function<void(std::vector<Holder>&)>;
    using SourceId = std::uint64_t;
    SourceId AddSource(Source source);
    // Returns once no close round uses the source any more.
    void RemoveSource(SourceId id);

    void Charge(std::size_t cost) { held_.fetch_add(cost, std::memory_order_relaxed); }
    void Release(std::size_t cost) { held_.fetch_sub(cost, std::memory_order_relaxed); }

    std::size_t Held() const { return held_.load(std::memory_order_relaxed); }
    std::size_t Limit() const { return limit_.load(std::memory_order_relaxed); }
    void SetLimit(std::size_t limit) { limit_.store(limit, std::memory_order_relaxed); }
    bool Over() const { return Held() > Limit(); }

    // When over the limit: closes the peers that hold the most until what
    // remains is well below it, so that one peer more does not start another
    // round at once. A round already under way elsewhere does it instead.
    // A close gives its peer's charges back before it returns, so the round
    // judges by the total itself.
    void Enforce();
    // Enforce, when a Charge has taken the total over the limit, unless a
    // round has just ended over it (see kPauseWhileOver).
    void EnforceIfOver() {
        if (Over() && !Resting()) Enforce();
    }

    // A round that leaves the total over the limit (what is left is held by
    // exempt peers, or by none that a close gives back) is not repeated by
    // every Charge: the next ones would find the same peers, and each round
    // asks all of them. It runs again after this pause, when charges come or
    // not, so that an exempt peer that has lost its reason is closed then.
    static constexpr std::chrono::milliseconds kPauseWhileOver{250};

private:
    bool Resting() const;
    // Under sources_mutex_: the round has ended over the limit.
    void PauseAndRepeat();
    void RepeatRounds();
    void StopRepeating();

    std::atomic<std::size_t> held_{0};
    std::atomic<std::size_t> limit_;

    std::mutex sources_mutex_;  // guards the two below; held through a close round
    SourceId next_source_ = 1;
    std::unordered_map<SourceId, Source> sources_;

    // Until when (steady clock, in its ticks) charges start no round.
    std::atomic<std::chrono::steady_clock::rep> pause_until_{0};
    // The thread that repeats the rounds that ended over the limit.
    std::mutex repeat_mutex_;  // guards the three below
    std::condition_variable repeat_wake_;
    bool repeat_due_ = false;
    bool repeat_stop_ = false;
    std::thread repeater_;  // started by the first round that ends over the limit
};

}  // namespace sorvane
