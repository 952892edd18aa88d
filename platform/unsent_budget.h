#pragma once
// What waits to go out to the peers of the whole process, both network
// servers together, counted at what it costs us. Each connection's queue has
// its own limit, but thousands of peers that do not read, each under its own
// limit, would still hold more than the host has; so the process has one
// bound for all of them, beyond which the peers holding the most are closed
// as not reading.
//
// Counting: every queued text costs a fixed amount for its slot, its pointer
// and the allocator's headers (OutgoingQueue::kCostPerText); a text made for
// one peer (a "pong", an update of one place) counts its bytes with each
// entry, while a shared text (a list or table that one broadcast hands to
// every peer) counts its bytes once, however many peers hold it.
//
// The limit, 128 MiB: in normal use 10,000 clients each waiting for one
// 3.4 KB list hold 36 MB even if each list were a text of its own (shared, it
// is 1.3 MB of entries and the list once), the heartbeat's "ping" to each of
// them 1.3 MB, and a few large lists (three versions of a 10 MB list on their
// way to slow clients) 30 MB more: about half the limit. A host with a few
// hundred MB of memory still survives what the limit lets peers pile up.
//
// Threads: Charge, Release and the shared counts may be called from any
// thread, also under a connection's lock. Enforce takes every connection's
// lock in turn and must be called with none of them held.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorvane {

class TUnsentBudget {
public:
    static constexpr std::size_t kProcessLimit = 128 * 1024 * 1024;

    // The one budget of the process.
    static TUnsentBudget& Process();

    explicit TUnsentBudget(std::size_t limit) : limit_(limit) {}
    TUnsentBudget(const TUnsentBudget&) = delete;
    TUnsentBudget& operator=(const TUnsentBudget&) = delete;

    // One peer as a server describes it when the budget is over its limit:
    // what its queue holds, and how to close it as not reading (`held_by_all`
    // is the budget's total at that moment).
    struct Holder {
        std::size_t held = 0;
        std::function<void(std::size_t held_by_all, std::size_t limit)> close;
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
    // One more or one less entry of a shared text, whose bytes count while
    // any entry holds it.
    void ChargeShared(const std::string& text, std::size_t entry_cost);
    void ReleaseShared(const std::string& text, std::size_t entry_cost);
    // What one holder of a shared text holds of it: its bytes divided among
    // all that hold it, so that the many readers of one large list do not
    // look like the peers that pile up texts of their own.
    std::size_t ShareOf(const std::string& text);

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
    // Enforce, when a Charge has taken the total over the limit.
    void EnforceIfOver() {
        if (Over()) Enforce();
    }

private:
    std::atomic<std::size_t> held_{0};
    std::atomic<std::size_t> limit_;

    std::mutex shared_mutex_;  // guards shared_
    // Entries per shared text, by its address, which stays while one is held.
    std::unordered_map<const std::string*, std::size_t> shared_;

    std::mutex sources_mutex_;  // guards the two below; held through a close round
    SourceId next_source_ = 1;
    std::unordered_map<SourceId, Source> sources_;
};

}  // namespace sorvane
