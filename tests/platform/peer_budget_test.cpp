// A round of the process's bound that cannot get below the limit, because the
// peers left are exempt: what happens to it afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/peer_budget.h"

namespace sorvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One peer that holds `held` of the budget and is exempt while it says so.
struct Peer {
    explicit Peer(TPeerBudget& budget, std::size_t held) : budget(budget), held(held) { budget.Charge(held); }
    ~Peer() {
        if (!closed) budget.Release(held);
    }
    void List(std::vector<TPeerBudget::Holder>& holders) {
        ++listed;
        if (closed) return;
        holders.push_back({held,
                           [this](std::size_t, std::size_t) {
                               closed = true;
                               budget.Release(held);
                           },
                           exempt.load()});
    }

    TPeerBudget& budget;
    const std::size_t held;
    std::atomic<bool> exempt{true};
    std::atomic<bool> closed{false};
    std::atomic<int> listed{0};
};

// A peer that reads is exempt only while its writes move; once they stop, it
// must be closed even when no charge comes to start another round.
TEST(PeerBudget, AnExemptPeerIsClosedOnceItIsNoLongerExemptWithoutAnotherCharge) {
    TPeerBudget budget(1000);
    Peer peer(budget, 2000);
    const auto id = budget.AddSource([&peer](std::vector<TPeerBudget::Holder>& holders) { peer.List(holders); });
    budget.EnforceIfOver();
    EXPECT_FALSE(peer.closed) << "an exempt peer was closed";
    EXPECT_TRUE(budget.Over());
    peer.exempt = false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!peer.closed && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(peer.closed) << "the peer that stopped reading stayed open while the total was over";
    EXPECT_FALSE(budget.Over());
    budget.RemoveSource(id);
}

// While the total stays over because the peers are exempt, every charge would
// find the same peers; a round asks all of them, so charges must not start one each.
TEST(PeerBudget, ChargesWhileExemptPeersKeepTheTotalOverStartFewRounds) {
    TPeerBudget budget(1000);
    Peer peer(budget, 2000);
    const auto id = budget.AddSource([&peer](std::vector<TPeerBudget::Holder>& holders) { peer.List(holders); });
    const auto start = Clock::now();
    for (int i = 0; i < 10000; ++i) {
        budget.Charge(1);
        budget.EnforceIfOver();
    }
    const auto elapsed = Clock::now() - start;
    budget.RemoveSource(id);
    budget.Release(10000);
    const auto pauses = elapsed / TPeerBudget::kPauseWhileOver;
    std::printf("10000 charges in %lld us started %d rounds\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()),
                peer.listed.load());
    EXPECT_LE(peer.listed, 2 + 2 * pauses);
    EXPECT_FALSE(peer.closed);
}

}  // namespace
}  // namespace sorvane::testing
