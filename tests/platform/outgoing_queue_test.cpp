// The outgoing queue of both servers: states replace older ones that wait and
// refuse older versions; kept texts stay and count at their real cost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/outgoing_queue.h"
#include "platform/unsent_budget.h"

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

// Each step adds a text for a place ("p:text"), a kept text ("k:text") or a
// state ("s:text"), or starts the next write ("next", which takes one text as
// the writer does and is no longer replaceable); then what goes out.
TEST(OutgoingQueue, APlaceTextReplacesTheUnstartedOneOfItsPlaceAndGoesToTheBack) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string out;
    };
    const Case cases[] = {
        {"the newest of one place", {"p:count=1", "p:count=2", "p:count=3"}, "count=3 "},
        {"behind what came between", {"p:count=1", "k:a", "p:count=2"}, "a count=2 "},
        {"places keep their order", {"p:x=1", "p:y=1", "p:x=2"}, "y=1 x=2 "},
        {"one under way stays", {"p:count=1", "next", "p:count=2", "p:count=3"}, "count=1 count=3 "},
        {"behind a newer table", {"p:x=1", "s:table", "p:x=2"}, "table x=2 "},
    };
    for (const Case& c : cases) {
        OutgoingQueue queue;
        std::string out;
        std::uint64_t version = 0;
        for (const std::string& step : c.steps) {
            if (step == "next") {
                out += *queue.Next() + " ";
                queue.Written();
                continue;
            }
            const std::string text = step.substr(2);
            const std::string place = text.substr(0, text.find('='));
            if (step[0] == 'p') queue.AddPlace(Text(text), place);
            if (step[0] == 'k') queue.AddKept(Text(text), 1000);
            if (step[0] == 's') queue.AddState(Text(text), ++version);
        }
        EXPECT_EQ(out + Drain(queue), c.out) << c.name;
        EXPECT_EQ(queue.KeptCost(), 0u) << c.name;
    }
}

TEST(OutgoingQueue, APeerThatDoesNotReadHoldsOneTextPerPlaceHoweverManyCome) {
    OutgoingQueue queue;
    queue.AddKept(Text("first"), 1000);
    ASSERT_EQ(*queue.Next(), "first");  // under way, never written
    for (int i = 0; i < 100000; ++i) {
        queue.AddPlace(Text("count=" + std::to_string(i)), "count");
        queue.AddPlace(Text("x=" + std::to_string(i)), "x " + std::to_string(i % 3));
    }
    EXPECT_EQ(queue.KeptCost(), (kCost + 5) + (kCost + 11) + 3 * (kCost + 7));
    queue.Written();
    EXPECT_EQ(Drain(queue), "x=99997 x=99998 count=99999 x=99999 ");  // in the order of their newest
    EXPECT_EQ(queue.KeptCost(), 0u);
}

TEST(OutgoingQueue, TheProcessCountsAStateHeldByManyPeersOnceAndEveryEntry) {
    TUnsentBudget& budget = TUnsentBudget::Process();
    const std::size_t before = budget.Held();
    const SharedText list = Text(std::string(3000, 'l'));
    {
        std::vector<OutgoingQueue> queues(10);
        for (auto& queue : queues) queue.AddState(list, 1);
        EXPECT_EQ(budget.Held() - before, 10 * kCost + 3000);
        EXPECT_EQ(queues[0].Held(), kCost + 3000 / 10);  // whom to close counts its share of what it keeps alive
        queues[0].AddKept(Text("pong"), 1000);
        queues[1].AddPlace(Text("count=1"), "count");
        queues[1].AddPlace(Text("count=2"), "count");
        EXPECT_EQ(budget.Held() - before, 10 * kCost + 3000 + (kCost + 4) + (kCost + 7));
        queues[2].Next();
        queues[2].Written();
        queues[3].Clear();
        EXPECT_EQ(budget.Held() - before, 8 * kCost + 3000 + (kCost + 4) + (kCost + 7));
    }  // the queues go with their connections
    EXPECT_EQ(budget.Held(), before);
}

TEST(UnsentBudget, PastTheLimitThePeersHoldingTheMostAreClosedUntilWellBelowIt) {
    TUnsentBudget budget(1000);
    std::vector<std::size_t> held = {100, 400, 50, 300, 200};
    std::vector<int> closed;
    const auto id = budget.AddSource([&](std::vector<TUnsentBudget::Holder>& holders) {
        for (std::size_t i = 0; i < held.size(); ++i) {
            holders.push_back({held[i], [&, i](std::size_t, std::size_t limit) {
                                   EXPECT_EQ(limit, 1000u);
                                   closed.push_back(static_cast<int>(i));
                                   budget.Release(held[i]);
                                   held[i] = 0;
                               }});
        }
    });
    budget.Charge(1000);
    budget.EnforceIfOver();  // at the limit, not past it
    EXPECT_TRUE(closed.empty());
    budget.Charge(50);
    budget.EnforceIfOver();
    EXPECT_EQ(closed, (std::vector<int>{1}));  // 1050 - 400 = 650, below three quarters of the limit
    budget.Charge(500);
    budget.EnforceIfOver();
    EXPECT_EQ(closed, (std::vector<int>{1, 3, 4}));  // 1150 - 300 - 200
    budget.RemoveSource(id);
    budget.Charge(10000);
    budget.EnforceIfOver();  // no source: nobody to close
    EXPECT_EQ(closed.size(), 3u);
}

}  // namespace
}  // namespace sorvane::testing
