// Creations of one user name in several letter cases at once, over HTTP
// against the real service and its database file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/webconsole/logged_in_console_fixture.h"

namespace sorvane {
namespace {

using UserCreation = testing::LoggedInConsoleFixture;

// Five requests for one name in five letter cases at once create one user.
TEST_F(UserCreation, ConcurrentCreationsOfOneNameInSeveralCasesGiveOneRow) {
    // All five lower-case to "wettlauf"; the round's suffix gives every round a new name, so one
    // round never collides with the users an earlier round made.
    const char* const spellings[] = {"wettlauf", "Wettlauf", "WETTLAUF", "wettLAUF", "WeTtLaUf"};
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        const std::string suffix = std::to_string(round);
        // A start barrier: each thread spins until all five have arrived, so the five requests go
        // out as close together as possible.
        std::atomic<int> ready{0};
        std::atomic<int> created{0};
        std::vector<std::thread> threads;
        for (const char* spelling : spellings) {
            // The spelling is copied because the loop variable changes. Everything else is
            // captured by reference and outlives the threads, which are joined before the round
            // ends.
            threads.emplace_back([&, spelling] {
                ++ready;
                while (ready.load() < static_cast<int>(std::size(spellings))) std::this_thread::yield();
                const auto answer = testing::post_form(web_port_, "/users/new",
                                                       std::string("username=") + spelling + suffix, cookie_);
                if (answer.body.find("div_users") != std::string::npos) ++created;
            });
        }
        for (auto& thread : threads) thread.join();
        // Exactly one spelling per round may succeed, judged by the div_users page that the other
        // tests also take as success.
        EXPECT_EQ(created.load(), 1) << "round " << round;
    }
    // The service is stopped before its database file is opened directly, read-only.
    stop();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((root_ + "/data/SorvaneServer/database.db3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // Grouping by LOWER(USERNAME) puts rows that differ only in letter case into one group, so any
    // duplicate shows as a count above 1.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT LOWER(USERNAME), COUNT(*) FROM user GROUP BY LOWER(USERNAME)", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    int names = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ++names;
        EXPECT_EQ(sqlite3_column_int(statement, 1), 1) << sqlite3_column_text(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    // With kRounds 4 that is 5 names.
    EXPECT_EQ(names, 1 + kRounds);  // admin and one per round
    const auto texts = log_texts();
    // One NewUser= line per request, 4 × 5 = 20, shows that every request reached the creation
    // step, so each round really raced.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("NewUser=", 0) == 0; }),
              kRounds * static_cast<int>(std::size(spellings)));
}

}  // namespace
}  // namespace sorvane
