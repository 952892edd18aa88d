// The outgoing queue of both servers: states replace older ones that wait and
// refuse older versions; kept texts stay and count at their real cost.
#include <gtest/gtest.h>

#include <string>

#include "platform/outgoing_queue.h"

namespace sorvane::testing {
namespace {

using Push = OutgoingQueue::Push;

SharedText Text(const std::string& text) { return std::make_shared<const std::string>(text); }

// Drains the queue as the writer does, each text written at once.
std::string Drain(OutgoingQueue& queue) {
    std::string order;
    for (int i = 0; i < 100; ++i) {
        const SharedText next = queue.Next();
        if (!next) break;
        order += *next + " ";
        queue.Written();
    }
    return order;
}

constexpr std::size_t kCost = OutgoingQueue::kCostPerText;

TEST(OutgoingQueue, AWaitingStateGivesWayToTheNewerOneAndKeptTextsStay) {
    OutgoingQueue queue;
    EXPECT_EQ(queue.AddState(Text("list1"), 1), Push::start_writer);
    EXPECT_EQ(*queue.Next(), "list1");  // being written: no longer replaceable
    EXPECT_EQ(queue.AddState(Text("list2"), 2), Push::queued);
    EXPECT_EQ(queue.AddKept(Text("ping"), 1000), Push::queued);
    EXPECT_EQ(queue.AddState(Text("list3"), 3), Push::queued);  // takes list2's place
    EXPECT_EQ(queue.AddKept(Text("pong"), 1000), Push::queued);
    EXPECT_EQ(queue.KeptCost(), 2 * (kCost + 4));
    queue.Written();
    EXPECT_EQ(queue.AddState(Text("list4"), 4), Push::queued);  // list3 still waits
    EXPECT_EQ(Drain(queue), "list4 ping pong ");
    EXPECT_EQ(queue.KeptCost(), 0u);
    // Once the writer has stopped, the next text starts it again.
    EXPECT_EQ(queue.AddState(Text("list5"), 5), Push::start_writer);
    EXPECT_EQ(Drain(queue), "list5 ");
}

TEST(OutgoingQueue, AnOlderStateIsRefusedWhetherTheNewerOneWaitsOrHasGoneOut) {
    OutgoingQueue queue;
    EXPECT_EQ(queue.AddState(Text("v5"), 5), Push::start_writer);
    EXPECT_EQ(queue.AddState(Text("v3"), 3), Push::older);  // v5 still waits
    EXPECT_EQ(Drain(queue), "v5 ");
    EXPECT_EQ(queue.AddState(Text("v4"), 4), Push::older);  // v5 has gone out
    EXPECT_EQ(Drain(queue), "");
    // The same version again is no older: it goes out (a pass with nothing changed).
    EXPECT_EQ(queue.AddState(Text("v5 again"), 5), Push::start_writer);
    EXPECT_EQ(*queue.Next(), "v5 again");
    EXPECT_EQ(queue.AddState(Text("v7"), 7), Push::queued);
    EXPECT_EQ(queue.AddState(Text("v6"), 6), Push::older);  // must not replace the newer one waiting
    queue.Written();
    EXPECT_EQ(Drain(queue), "v7 ");
}

TEST(OutgoingQueue, KeptTextsCountAFixedCostEachAndStatesNothing) {
    OutgoingQueue queue;
    const std::string big(1000, 'x');
    const std::size_t limit = 1000 + kCost;
    EXPECT_EQ(queue.AddState(Text(big), 1), Push::start_writer);
    queue.Next();
    EXPECT_EQ(queue.AddState(Text(big), 2), Push::queued);
    EXPECT_EQ(queue.AddKept(Text(big + big), limit), Push::queued);  // alone it may pass the limit
    EXPECT_EQ(queue.AddKept(Text(""), limit), Push::over_limit);     // even an empty text costs
    queue.Written();                                                 // a state went out: the kept cost is unchanged
    EXPECT_EQ(queue.KeptCost(), kCost + 2000);
    EXPECT_EQ(Drain(queue), big + " " + big + big + " ");
    EXPECT_EQ(queue.KeptCost(), 0u);

    // Tiny texts: the limit is reached by their number, not their few bytes.
    int taken = 0;
    while (taken < 100 && queue.AddKept(Text("pong"), limit) != Push::over_limit) ++taken;
    EXPECT_EQ(taken, static_cast<int>(limit / (kCost + 4)));
    queue.Clear();
    EXPECT_EQ(queue.KeptCost(), 0u);
    EXPECT_EQ(queue.AddKept(Text("p"), limit), Push::start_writer);
}

}  // namespace
}  // namespace sorvane::testing
