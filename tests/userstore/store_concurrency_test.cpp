// Many console request threads on the one connection at once.
#include <atomic>
#include <set>

#include "tests/userstore/store_fixture.h"

namespace sorvane::testing {
namespace {

using StoreConcurrency = StoreFixture;

// In each of 16 threads, every round inserts a user, reads the password, stamps the login, lists
// users and updates the password. Rounds 0, 3, 6 and so on then delete the row, and every other
// round records its name in kept[t] for the final comparison.
TEST_F(StoreConcurrency, SixteenThreadsLoseNoRowAndMeetNoError) {
    start_store(1);
    constexpr int kThreads = 16;
    // The deadline caps the run at three seconds, so slow machines finish fewer than 2000 rounds;
    // the final checks rely only on what kept recorded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<int> failures{0};
    // Each thread writes only its own set, so kept needs no lock; the sets are read only after
    // every join.
    std::vector<std::set<std::string>> kept(kThreads);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Bounded both in time and in count.
            for (int round = 0; round < 2000 && std::chrono::steady_clock::now() < deadline; ++round) {
                try {
                    // Thread and round in the name, e.g. "u3_7", mean no two threads ever insert
                    // the same name.
                    const std::string name = "u" + std::to_string(t) + "_" + std::to_string(round);
                    if (!store_->insert_user(name, "pw" + name, false)) ++failures;
                    if (store_->GetUserPassword(name) != "pw" + name) ++failures;
                    store_->SetUserLastLoginDate(name);
                    int id = 0;
                    for (const auto& user : store_->GetUsersList()) {
                        // The id comes from scanning the list for the exact name; if the row is
                        // missing it stays 0, which counts as a failure.
                        if (user->username == name) id = user->id;
                    }
                    if (id == 0 || !store_->update_user_password(id, "new" + name)) ++failures;
                    if (round % 3 == 0) {
                        if (!store_->delete_user(id)) ++failures;
                    } else {
                        kept[t].insert(name);
                    }
                } catch (const std::exception& e) {
                    ++failures;
                    ADD_FAILURE() << e.what();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    // "admin" is the row made at start, and no thread deletes it.
    std::set<std::string> expected{"admin"};
    for (const auto& names : kept) expected.insert(names.begin(), names.end());
    std::set<std::string> stored;
    std::set<int> ids;
    for (const auto& user : store_->GetUsersList()) {
        stored.insert(user->username);
        ids.insert(user->id);
        if (user->username == "admin") continue;
        EXPECT_EQ(store_->GetUserPassword(user->username), "new" + user->username);
        // Every surviving non-admin row went through SetUserLastLoginDate, so its stamp must be
        // set.
        EXPECT_NE(user->lastlogin, 0);
    }
    EXPECT_EQ(stored, expected);
    // Equal sizes show that no two rows share an id.
    EXPECT_EQ(ids.size(), stored.size());
    // More than 16 rows means the run did more than a trivial amount of work within the deadline.
    EXPECT_GT(stored.size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace sorvane::testing
