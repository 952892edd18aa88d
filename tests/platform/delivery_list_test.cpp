#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "platform/delivery_list.h"

namespace sorvane {
namespace {

// The list copies identifiers into 4,096-byte blocks and gives the copy of a
// duplicate back; these sequences put identifiers, duplicates and given-back
// copies on both sides of block ends.
constexpr std::size_t kBlock = 4096;

// A distinct identifier of the given length per number; numbers that share
// digits share a prefix, so a view that ends in the wrong place shows.
std::string id(int number, std::size_t length) {
    std::string text = std::to_string(number);
    if (text.size() < length) text.insert(0, length - text.size(), '0');
    return text;
}

std::vector<std::string> ids(int first, int count, std::size_t length) {
    std::vector<std::string> out;
    for (int n = first; n < first + count; ++n) out.push_back(id(n, length));
    return out;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<std::string> every_third(const std::vector<std::string>& all) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < all.size(); i += 3) out.push_back(all[i]);
    return out;
}

struct DeliveryCase {
    const char* name;
    std::vector<std::string> adds;
};

std::vector<DeliveryCase> Cases() {
    const auto full_block = ids(0, kBlock / 32, 32);  // fills one block exactly
    const auto almost_full = ids(0, 40, 100);         // leaves 96 bytes: the next 100 do not fit
    const auto many = ids(0, 10000, 32);
    return {
        {"exactly one block then one more", join({full_block, ids(500, 1, 32)})},
        {"ids that leave a tail in every block", ids(0, 200, 100)},
        {"duplicate of the first id once the block is full", join({full_block, {id(0, 32), id(900, 32), id(900, 32)}})},
        {"duplicate whose copy needs a new block", join({almost_full, {id(5, 100), id(39, 100)}, ids(40, 50, 100)})},
        {"duplicate right after a given-back copy", join({almost_full, {id(5, 100), id(6, 100), id(40, 100)}})},
        {"ids of a block and longer",
         {id(1, 5000), id(1, 5000), id(2, kBlock), id(3, kBlock + 1), id(4, 10), id(2, kBlock), id(5, 10), id(1, 5000),
          id(6, kBlock - 1), id(7, 1), id(8, 2)}},
        {"empty id", {"", "", "a", "", "b"}},
        {"ten thousand ids, then all again, then every third again", join({many, many, every_third(many)})},
    };
}

class DeliveryListTableTest : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(DeliveryListTableTest, KeepsEveryIdOnceInFirstOrder) {
    const DeliveryCase& c = GetParam();
    TDeliveryList list;
    std::set<std::string> seen;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.adds.size(); ++i) {
        const std::string& added = c.adds[i];
        const bool is_new = seen.insert(added).second;
        if (is_new) expected.push_back(added);
        ASSERT_EQ(list.Add(added), is_new) << "add " << i << " (" << added.size() << " bytes)";
    }
    EXPECT_EQ(list.Count(), expected.size());
    EXPECT_EQ(list.Items(), expected);
    for (const auto& known : expected) {
        EXPECT_TRUE(list.Contains(known)) << known.size() << " bytes";
        for (const std::string& near : {known + "0", known.empty() ? std::string("x") : known.substr(1)})
            if (!seen.count(near)) {
                EXPECT_FALSE(list.Contains(near)) << near.size() << " bytes";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, DeliveryListTableTest, ::testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    return name;
});

}  // namespace
}  // namespace sorvane
