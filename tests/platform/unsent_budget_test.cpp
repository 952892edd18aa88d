// What the process's bound closes, and what it counts, against what the
// queues really hold.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/outgoing_queue.h"
#include "platform/shared_text.h"
#include "platform/unsent_budget.h"

namespace sorvane::testing {
namespace {

// Each call makes a new shared string, so two equal texts made here are counted as separate texts.
SharedText Text(const std::string& text) { return std::make_shared<const std::string>(text); }

// One connection: its outgoing queue, whether the bound has closed it, and a label used to tally
// which kind was closed.
struct Peer {
    OutgoingQueue queue;
    bool closed = false;
    const char* kind = "";
};

// Puts the process-wide limit back to kProcessLimit when the scope ends, even after a failed
// ASSERT, because other tests share that limit.
struct LimitRestore {
    ~LimitRestore() { TUnsentBudget::Process().SetLimit(TUnsentBudget::kProcessLimit); }
};

// Ten desktop clients are being written one 10 MB list (they read); forty
// peers that never read hold 3 MiB of kept texts each. Past the limit, the
// bound should close those that hold what closing them gives back.
TEST(UnsentBudget, ReadersOfOneLargeListAreNotClosedBeforeThoseHoldingTheirOwnTexts) {
    TUnsentBudget& budget = TUnsentBudget::Process();
    LimitRestore restore;
    const std::size_t before = budget.Held();
    // One 10 MiB text shared by all ten readers; the budget counts its bytes once, so each
    // reader's share is a tenth of it.
    const SharedText list = Text(std::string(10 * 1024 * 1024, 'l'));
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 10; ++i) {
        auto peer = std::make_unique<Peer>();
        peer->kind = "reader";
        peer->queue.AddState(list, 1);
        // Taking it with Next makes it under way, so no later state can replace it.
        peer->queue.Next();  // under way: the client reads it as fast as its line goes
        peers.push_back(std::move(peer));
    }
    for (int i = 0; i < 40; ++i) {
        auto peer = std::make_unique<Peer>();
        peer->kind = "hoarder";
        // Three texts just under 1 MiB each stay under the 4 MiB kept limit, so every AddKept is
        // taken.
        for (int t = 0; t < 3; ++t) peer->queue.AddKept(Text(std::string(1024 * 1024 - 200, 'k')), 4u << 20);
        peers.push_back(std::move(peer));
    }
    // The limit sits 128 MiB above the earlier total, while the forty hoarders hold about 120 MiB
    // and the shared list 10 MiB more, so the total starts over it.
    budget.SetLimit(before + 128 * 1024 * 1024);
    ASSERT_TRUE(budget.Over());
    // Lists every open peer with what its queue holds: a reader about 1 MiB, its cost plus a tenth
    // of the list, and a hoarder about 3 MiB, which is what sets the closing order.
    const auto id = budget.AddSource([&](std::vector<TUnsentBudget::Holder>& holders) {
        for (auto& peer : peers) {
            if (peer->closed) continue;
            Peer* p = peer.get();
            holders.push_back({p->queue.Held(), [p](std::size_t, std::size_t) {
                                   p->closed = true;
                                   // Clearing the queue gives its charges back to the budget.
                                   p->queue.Clear();
                               }});
        }
    });
    budget.EnforceIfOver();
    // Kept so that the check below can tell whether one round alone brought the total under the
    // limit.
    const bool over_after_one_round = budget.Over();
    // Every later text queued anywhere starts another round while over.
    int rounds = 1;
    // At most 49 further rounds, each only while still over, standing in for later texts that
    // would each start one.
    for (; rounds < 50 && budget.Over(); ++rounds) budget.EnforceIfOver();
    budget.RemoveSource(id);
    int readers_closed = 0, hoarders_closed = 0;
    for (auto& peer : peers) {
        if (!peer->closed) continue;
        (std::string(peer->kind) == "reader" ? readers_closed : hoarders_closed)++;
    }
    std::printf("over after one round: %d; rounds: %d; readers closed: %d of 10; hoarders closed: %d of 40\n",
                over_after_one_round, rounds, readers_closed, hoarders_closed);
    EXPECT_FALSE(over_after_one_round) << "one round leaves the total well below the limit";
    EXPECT_EQ(readers_closed, 0) << "closing a reader of a shared list gives back little of it";
    // Destroying the queues gives back every remaining charge, including the shared list's bytes.
    peers.clear();
    EXPECT_EQ(budget.Held(), before);
}

// Many threads queue one shared state for their peers and write it out: its
// bytes count once while any queue holds it, and every charge comes back,
// for a text that counts its holders itself and for any other.
TEST(UnsentBudget, OneStateQueuedFromManyThreadsCountsItsBytesOnce) {
    constexpr int kThreads = 8;
    constexpr int kQueuesPerThread = 200;
    constexpr std::size_t kEntries = kThreads * kQueuesPerThread;
    const std::string content(100'000, 's');
    const struct {
        const char* maker;
        SharedText text;
    } cases[] = {{"MakeSharedText", MakeSharedText(content)}, {"make_shared", Text(content)}};
    for (const auto& c : cases) {
        TUnsentBudget& budget = TUnsentBudget::Process();
        const std::size_t before = budget.Held();
        std::vector<OutgoingQueue> queues(kEntries);
        // all_queued holds the main thread's check until every thread has queued; checked holds
        // the threads back from writing until that check is done.
        std::latch all_queued(kThreads);
        std::latch checked(1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread fills only its own 200 queues, so no queue is touched by two
                // threads.
                for (int q = 0; q < kQueuesPerThread; ++q) queues[t * kQueuesPerThread + q].AddState(c.text, 1);
                all_queued.count_down();
                checked.wait();
                for (int q = 0; q < kQueuesPerThread; ++q) {
                    OutgoingQueue& queue = queues[t * kQueuesPerThread + q];
                    queue.Next();
                    queue.Written();
                }
            });
        }
        all_queued.wait();
        // 1600 entries each cost kCostPerText, and the 100000 bytes of the shared text count once.
        EXPECT_EQ(budget.Held() - before, kEntries * OutgoingQueue::kCostPerText + content.size()) << c.maker;
        // A queue's share of the text is 100000 / 1600, which integer division makes 62 bytes.
        EXPECT_EQ(queues.front().Held(), OutgoingQueue::kCostPerText + content.size() / kEntries) << c.maker;
        checked.count_down();
        for (auto& thread : threads) thread.join();
        // Once every queue has written its state out, all charges are back.
        EXPECT_EQ(budget.Held(), before) << c.maker;
    }
}

// A browser link that does not read holds one text per place; what the
// process counts for it should be what it really costs.
TEST(UnsentBudget, PlaceTextsAreCountedAtWhatTheyCost) {
    TUnsentBudget& budget = TUnsentBudget::Process();
    // Trims the heap first so the allocator's counts before and after reflect what the queues
    // hold.
    malloc_trim(0);
    const std::size_t before_counted = budget.Held();
    // uordblks is the bytes the allocator has handed out, the real cost set against the budget's
    // count.
    const std::size_t before_real = mallinfo2().uordblks;
    {
        std::vector<std::unique_ptr<OutgoingQueue>> links;
        for (int l = 0; l < 200; ++l) links.push_back(std::make_unique<OutgoingQueue>());
        std::vector<std::string> ids;
        for (int m = 0; m < 200; ++m) {
            char id[64];
            // Gives 200 distinct place ids, each used as both a div name suffix and a place key.
            std::snprintf(id, sizeof id, "%08x-aaaa-bbbb-cccc-%012x", m, m);
            ids.push_back(id);
        }
        // Three rounds per place: each later text replaces the earlier unstarted one, so each link
        // ends holding 200 texts, one per place.
        for (int round = 0; round < 3; ++round) {
            for (const std::string& id : ids) {
                // As the console broadcasts it: one text for every link.
                const SharedText text = Text("{\"divs\":[{\"div_name\":\"cs_" + id + "\",\"div_data\":\"" +
                                             std::to_string(round) + "\"},{\"div_name\":\"cr_" + id +
                                             "\",\"div_data\":\"0\"},{\"div_name\":\"cc_" + id +
                                             "\",\"div_data\":\"0\"}]}");
                // The same shared text goes to every link, yet each link's place entry is counted
                // for what it costs there.
                for (auto& link : links) link->AddPlace(text, "counters " + id);
            }
        }
        const std::size_t counted = budget.Held() - before_counted;
        const std::size_t real = mallinfo2().uordblks - before_real;
        std::printf("200 links x 200 places: counted %zu bytes, allocated %zu bytes (%.2fx)\n", counted, real,
                    static_cast<double>(real) / static_cast<double>(counted));
        // The real allocation may exceed the count by at most a quarter.
        EXPECT_LE(real, counted * 5 / 4) << "the bound counts much less than what the places hold";
    }
    // Once the links are gone, the count is back where it started.
    EXPECT_EQ(budget.Held(), before_counted);
}

}  // namespace
}  // namespace sorvane::testing

namespace sorvane::testing {
namespace {

// A plain model of the queue: what waits, in order, and which one is under way.
struct ModelEntry {
    char kind;  // 'k' kept, 's' state, 'p' place
    std::string place;
    SharedText text;
    // Set once Next has handed the entry to the writer; it can then no longer be replaced and
    // leaves at the next Written.
    bool started = false;
};

TEST(UnsentBudget, RandomStepsMatchAPlainModelAndGiveBackEveryCharge) {
    TUnsentBudget& budget = TUnsentBudget::Process();
    const std::size_t before = budget.Held();
    // A fixed seed makes every run repeat the same steps, so a failing run/step pair printed below
    // can be replayed.
    std::uint32_t seed = 12345;
    auto random = [&seed](std::uint32_t n) {
        // A linear congruential step; the low eight bits are dropped before the modulo.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // 300 runs of 2000 steps: three in ten add a place text, two in ten a kept text, two a state,
    // two take a writer step, and the rest may clear the queue.
    for (int run = 0; run < 300; ++run) {
        OutgoingQueue queue;
        std::vector<ModelEntry> model;
        std::uint64_t newest = 0;
        const std::size_t limit = 128 * 40;
        for (int step = 0; step < 2000; ++step) {
            const std::uint32_t what = random(10);
            const std::string body = "t" + std::to_string(run) + "." + std::to_string(step);
            if (what < 3) {
                // Odd runs use 5 places, so replacements are frequent; even runs use 60, so many
                // places wait at once.
                const std::string place = "p" + std::to_string(random(run % 2 ? 5 : 60));
                queue.AddPlace(Text(body), place);
                for (auto it = model.begin(); it != model.end(); ++it) {
                    // Only the unstarted entry of the same place is replaced; the new one goes to
                    // the back.
                    if (it->kind == 'p' && it->place == place && !it->started) {
                        model.erase(it);
                        break;
                    }
                }
                model.push_back({'p', place, Text(body)});
            } else if (what < 5) {
                std::size_t kept = 0;
                for (const auto& e : model)
                    if (e.kind != 's') kept += OutgoingQueue::CostOf(*e.text);
                const auto push = queue.AddKept(Text(body), limit);
                // A kept text is refused only when something already counts and its cost would
                // pass the limit, so the first is always taken whatever its size; place texts
                // count toward the kept cost and states do not.
                const bool over = kept > 0 && kept + OutgoingQueue::CostOf(body) > limit;
                ASSERT_EQ(push == OutgoingQueue::Push::over_limit, over) << run << "/" << step;
                if (!over) model.push_back({'k', "", Text(body)});
            } else if (what < 7) {
                // Once a version exists this picks newest - 1, newest or newest + 1, and before
                // that 0, 1 or 2, so older versions come up often.
                const std::uint64_t version = newest + random(3) - (newest > 0 ? 1 : 0);
                const auto push = queue.AddState(Text(body), version);
                ASSERT_EQ(push == OutgoingQueue::Push::older, version < newest) << run << "/" << step;
                if (version >= newest) {
                    newest = version;
                    bool replaced = false;
                    // A state no older than the newest replaces the waiting unstarted state, or
                    // else joins the back.
                    for (auto& e : model) {
                        if (e.kind == 's' && !e.started) {
                            e.text = Text(body);
                            replaced = true;
                        }
                    }
                    if (!replaced) model.push_back({'s', "", Text(body)});
                }
            } else if (what < 9) {
                // Every third run lets only one writer step in 25 act, so the queue builds up.
                if (run % 3 == 0 && random(25) != 0) continue;  // a writer that seldom gets on
                // Mirrors the writer: finish the entry under way, if any, then take the next.
                const bool under_way = !model.empty() && model.front().started;
                if (under_way) {
                    queue.Written();
                    model.erase(model.begin());
                }
                const SharedText next = queue.Next();
                if (model.empty()) {
                    ASSERT_FALSE(next) << run << "/" << step;
                } else {
                    ASSERT_TRUE(next) << run << "/" << step;
                    ASSERT_EQ(*next, *model.front().text) << run << "/" << step;
                    model.front().started = true;
                }
            } else if (random(20) == 0) {
                queue.Clear();
                model.clear();
            }
            std::size_t kept = 0, counted = 0;
            for (const auto& e : model) {
                // Held counts every entry, states included; KeptCost counts all but states.
                counted += OutgoingQueue::CostOf(*e.text);
                if (e.kind != 's') kept += OutgoingQueue::CostOf(*e.text);
            }
            ASSERT_EQ(queue.KeptCost(), kept) << run << "/" << step;
            ASSERT_EQ(queue.Held(), counted) << run << "/" << step;
            // After each step the process budget has moved by exactly what the model says this
            // queue holds.
            ASSERT_EQ(budget.Held() - before, counted) << run << "/" << step;
        }
    }
    // With every queue gone, every charge has come back.
    EXPECT_EQ(budget.Held(), before);
}

}  // namespace
}  // namespace sorvane::testing
