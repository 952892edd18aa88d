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
// Threads: as for every TPeerBudget; the shared counts too may be called from
// any thread, also under a connection's lock. A text made by MakeSharedText
// counts its holders itself, with atomics, so the many connection threads of
// a send to all share no lock for it; any other shared text is counted in a
// table under a lock of its own.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/peer_budget.h"
#include "platform/shared_text.h"

namespace sorvane {

class TUnsentBudget : public TPeerBudget {
public:
    static constexpr std::size_t kProcessLimit = 128 * 1024 * 1024;

    // The one budget of the process.
    static TUnsentBudget& Process();

    explicit TUnsentBudget(std::size_t limit) : TPeerBudget(limit) {}

    // One more or one less entry of a shared text, whose bytes count while
    // any entry holds it.
    void ChargeShared(const SharedText& text, std::size_t entry_cost);
    void ReleaseShared(const SharedText& text, std::size_t entry_cost);
    // What one holder of a shared text holds of it: its bytes divided among
    // all that hold it, so that the many readers of one large list do not
    // look like the peers that pile up texts of their own.
    std::size_t ShareOf(const SharedText& text);

private:
    std::mutex shared_mutex_;  // guards shared_
    // Entries per shared text that counts none itself, by its address, which
    // stays while one is held.
    std::unordered_map<const std::string*, std::size_t> shared_;
};

}  // namespace sorvane
