/*
 * Checks two slot structures against plain standard containers as a model. TDeliveryList is driven
 * by step tables; after every step its count and contents must match a std::set of open slots plus
 * a counter of released ones. TClientSlots is checked by cycling a thousand named clients with at
 * most twenty connected at once.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/client_slots.h"
#include "platform/delivery_list.h"

namespace sorvane {
namespace {

// A connected client is a bit at its slot; one that has gone is only counted.
// These sequences put slots on both sides of the 64-bit word ends, release
// slots that were never recorded or released already, and give a released
// slot to a new client.
struct Step {
    enum Kind { add, release } kind;
    TDeliveryList::Slot slot;
};

struct DeliveryCase {
    const char* name;
    std::vector<Step> steps;
};

std::vector<Step> adds(std::initializer_list<TDeliveryList::Slot> slots) {
    std::vector<Step> out;
    for (const auto slot : slots) out.push_back({Step::add, slot});
    return out;
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<DeliveryCase> Cases() {
    std::vector<Step> thousand;
    // Since 7 and 1000 share no factor, (s * 7) % 1000 visits each slot from 0 to 999 once in
    // scattered order; for example, s = 143 gives 1.
    for (TDeliveryList::Slot s = 0; s < 1000; ++s) thousand.push_back({Step::add, (s * 7) % 1000});
    std::vector<Step> every_third_leaves;
    for (TDeliveryList::Slot s = 0; s < 1000; s += 3) every_third_leaves.push_back({Step::release, s});
    return {
        {"word ends", adds({63, 64, 0, 127, 128, 64, 63, 1000})},
        {"the same slot twice", adds({5, 5, 5})},
        {"release of a slot never recorded", join({adds({1}), {{Step::release, 2}, {Step::release, 500}}})},
        {"release twice", join({adds({1, 2}), {{Step::release, 1}, {Step::release, 1}}})},
        {"a released slot given to a new client",
         join({adds({3, 70}), {{Step::release, 3}}, adds({3, 3}), {{Step::release, 3}}, adds({3})})},
        {"a thousand, every third leaves, all again", join({thousand, every_third_leaves, thousand})},
    };
}

class DeliveryListTableTest : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(DeliveryListTableTest, CountsEveryClientOnceAndKeepsOnlyTheConnected) {
    TDeliveryList list;
    std::set<TDeliveryList::Slot> open;
    std::size_t gone = 0;
    const auto& steps = GetParam().steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.kind == Step::add) {
            // Add returns true only for a slot not already open, the same as the second value of
            // set::insert.
            ASSERT_EQ(list.Add(step.slot), open.insert(step.slot).second) << "step " << i;
        } else {
            // A release counts toward gone only if the slot was open, so releasing an unknown or
            // already released slot changes nothing.
            gone += open.erase(step.slot);
            list.Release(step.slot);
        }
        // Count is every client ever connected, open now plus gone, so a slot added, released and
        // added again counts twice.
        ASSERT_EQ(list.Count(), open.size() + gone) << "step " << i;
    }
    // OpenSlots must list the open slots in ascending order, as the set iterates.
    EXPECT_EQ(list.OpenSlots(), std::vector<TDeliveryList::Slot>(open.begin(), open.end()));
    // Probing up to 1100 also covers slots past the highest one used, 1000.
    for (TDeliveryList::Slot s = 0; s < 1100; ++s) EXPECT_EQ(list.Contains(s), open.count(s) == 1) << s;
}

// Test names may hold only letters and digits, so every other character is dropped from each case
// name.
INSTANTIATE_TEST_SUITE_P(Slots, DeliveryListTableTest, ::testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
});

// Each client gets a slot below 20 that no other connected client holds, and a second take returns
// the same slot. When 20 are connected, the client with the smallest name gives its slot back so
// it can be reused.
TEST(ClientSlotsTest, SlotsStayWithinTheMostClientsConnectedAtOnce) {
    TClientSlots slots;
    std::map<std::string, TClientSlots::Slot> connected;
    // Twenty clients at most at once, a thousand in all.
    for (int n = 0; n < 1000; ++n) {
        const std::string client = "C" + std::to_string(n);
        const auto slot = slots.Take(client);
        EXPECT_EQ(slots.Take(client), slot) << "a second take is the same slot";
        EXPECT_LT(slot, 20u) << n;
        for (const auto& [other, taken] : connected) ASSERT_NE(taken, slot) << client << " and " << other;
        connected[client] = slot;
        EXPECT_EQ(slots.ClientOf(slot), client);
        if (connected.size() == 20) {
            const auto leaving = connected.begin();
            slots.Give(leaving->first);
            EXPECT_FALSE(slots.Find(leaving->first));
            // After Give, ClientOf reports an empty name for the freed slot.
            EXPECT_EQ(slots.ClientOf(leaving->second), "");
            connected.erase(leaving);
        }
    }
    EXPECT_EQ(slots.Size(), connected.size());
    // Giving back a client that never took a slot leaves the size unchanged.
    slots.Give("never came");
    EXPECT_EQ(slots.Size(), connected.size());
}

}  // namespace
}  // namespace sorvane
