// The store's start sequence, its end, and how it behaves without a database.
#include <ctime>
#include <fstream>

#include "platform/date_time.h"
#include "service/password_hashing.h"
#include "tests/userstore/store_fixture.h"
#include "userstore/user_table_sql.h"

namespace sorvane::testing {
namespace {

// This is the exact text SQLite keeps in sqlite_master, compared character for character, so the
// spacing and case matter.
constexpr char kTableSql[] =
    "CREATE TABLE user ( ID INTEGER PRIMARY KEY AUTOINCREMENT, USERNAME TEXT, PASSWORD TEXT, CREATE_DATE DATETIME "
    "DEFAULT CURRENT_TIMESTAMP, LAST_LOGIN DATETIME, MASTER_ADMIN BOOL DEFAULT FALSE, REHASH BOOL DEFAULT FALSE, "
    "AKTIV BOOL DEFAULT TRUE )";
constexpr char kIndexSql[] = "CREATE UNIQUE INDEX IX_UN_USERNAME ON [user](USERNAME)";

using StoreLifecycle = StoreFixture;

TEST_F(StoreLifecycle, NewDatabaseGetsTheSchemaAndTheFirstAdministrator) {
    start_store(0);
    ASSERT_TRUE(std::filesystem::exists(db_path()));
    RawDatabase raw(db_path());
    EXPECT_EQ(raw.value("SELECT sql FROM sqlite_master WHERE type='table' AND name='user'"), kTableSql);
    EXPECT_EQ(raw.value("SELECT sql FROM sqlite_master WHERE type='index' AND name='IX_UN_USERNAME'"), kIndexSql);
    EXPECT_EQ(raw.value("PRAGMA encoding"), "UTF-8");

    const auto rows = raw.rows(
        "SELECT ID, USERNAME, MASTER_ADMIN, REHASH, AKTIV, LAST_LOGIN, typeof(MASTER_ADMIN), PASSWORD FROM user");
    ASSERT_EQ(rows.size(), 1u);
    // typeof shows that MASTER_ADMIN is stored as the integer 1, not as text; LAST_LOGIN stays
    // NULL until the first login.
    const std::vector<std::string> expected{"1", "admin", "1", "0", "1", "<NULL>", "integer"};
    EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 7), expected);
    // The column holds a 72-character hash, not the plain text, and checking it is case-sensitive.
    EXPECT_EQ(rows[0][7].size(), 72u);
    EXPECT_TRUE(verify_password(rows[0][7], "admin"));
    EXPECT_FALSE(verify_password(rows[0][7], "Admin"));

    // CREATE_DATE is the UTC moment of insertion, as SQLite's own text.
    const auto users = store_->GetUsersList();
    ASSERT_EQ(users.size(), 1u);
    const double utc_now = UtcFromUnix(std::time(nullptr));
    // Dates are fractional days, so 120/86400 of a day is a two-minute tolerance.
    EXPECT_NEAR(users[0]->createdate, utc_now, 120.0 / 86400);
    // Read back unconverted: east of UTC it lies behind the local clock by the offset.
    const double offset_days = LocalUtcOffsetSeconds(DecodeDateTime(Now())) / 86400.0;
    // For example, at UTC+2 the gap is about 2/24 ≈ 0.083 of a day.
    EXPECT_NEAR(Now() - users[0]->createdate, offset_days, 120.0 / 86400);
    EXPECT_EQ(users[0]->lastlogin, 0);
    EXPECT_TRUE(users[0]->aktiv);

    // At level 0 the creation line is the store's only line.
    EXPECT_EQ(log_.all(), std::vector<std::string>{"erzeuge Tabelle [user]"});
}

// The same lines whether the owner ends the store before it frees it, or
// frees it at once: the end step still runs first, on the store's thread.
TEST_F(StoreLifecycle, EveryLineOfTheLifeOfANewStoreAtLevelFive) {
    const std::vector<std::string> expected{
        "make_FDConn",
        "make_FDConn connected",
        "check_for_table: [user]",
        "erzeuge Tabelle [user]",
        std::string("run_sql: [") + user_table_sql::kCreateScript + "]",
        "DoTerminate start",
        "DoTerminate fertig",
        "Destroy start",
        "Destroy fertig",
    };
    // Both ways of ending must produce the same line list.
    for (const bool freed_at_once : {false, true}) {
        SCOPED_TRACE(freed_at_once ? "freed at once" : "ended, then freed");
        // Deleting the file makes the second round create the table again, so its creation lines
        // appear again.
        std::filesystem::remove(db_path());
        log_.clear();
        start_store(5);
        if (freed_at_once)
            store_.reset();
        else
            end_store();
        EXPECT_EQ(log_.all(), expected);
    }
}

TEST_F(StoreLifecycle, AnExistingTableIsLeftAloneEvenWhenEmpty) {
    start_store(1);
    // Deleting the only row leaves an empty table, which the next start must neither recreate nor
    // fill with a new admin.
    ASSERT_TRUE(store_->delete_user(1));
    end_store();
    log_.clear();

    start_store(1);
    EXPECT_TRUE(log_.contains("check_for_table: [user]"));
    EXPECT_FALSE(log_.contains("erzeuge Tabelle [user]"));
    EXPECT_TRUE(store_->GetUsersList().empty());
}

TEST_F(StoreLifecycle, AMissingFolderSendsEveryOperationDownItsFailurePath) {
    // The folder does not exist, so opening fails. After that, the writing operations return false
    // and log an error, and the reading ones throw.
    start_store(1, folder() + "missing/");
    EXPECT_TRUE(log_.any_starts_with("!!! Error make_FDConn "));
    EXPECT_FALSE(log_.contains("erzeuge Tabelle [user]"));
    EXPECT_FALSE(log_.any_starts_with("check_for_table"));

    EXPECT_FALSE(store_->insert_user("bob", "x", false));
    EXPECT_FALSE(store_->update_user_password(1, "x"));
    EXPECT_FALSE(store_->delete_user(2));
    EXPECT_TRUE(log_.any_starts_with("!!! Error insert_user ["));
    EXPECT_TRUE(log_.any_starts_with("!!! Error update_user_password ["));
    EXPECT_TRUE(log_.any_starts_with("!!! Error delete_user ["));
    EXPECT_ANY_THROW(store_->GetUserPassword("admin"));
    EXPECT_ANY_THROW(store_->SetUserLastLoginDate("admin"));
    EXPECT_ANY_THROW(store_->GetUsersList());
    // The store does not create a missing folder.
    EXPECT_FALSE(std::filesystem::exists(folder() + "missing"));
}

// The folder text is used as written: without its delimiter the base name is
// glued to the folder's name, and the file lies in the folder's parent.
TEST_F(StoreLifecycle, TheFolderTextIsFollowedDirectlyByTheFileName) {
    start_store(0, folder() + "db");
    // Without a slash, "db" and "database.db3" join into one file name in the parent folder.
    EXPECT_EQ(store_->DatabasePath(), folder() + "dbdatabase.db3");
    EXPECT_TRUE(std::filesystem::exists(folder() + "dbdatabase.db3"));
    EXPECT_FALSE(std::filesystem::exists(folder() + "db"));
    EXPECT_FALSE(store_->GetUserPassword("admin").empty());
}

TEST_F(StoreLifecycle, AFileThatIsNoDatabaseFailsToOpen) {
    { std::ofstream(db_path()) << "this is not an SQLite file, but long enough to look like a header......"; }
    start_store(0);
    EXPECT_TRUE(log_.any_starts_with("!!! Error make_FDConn "));
    EXPECT_FALSE(store_->insert_user("bob", "x", false));
}

TEST_F(StoreLifecycle, OperationsAfterTheEndFailWithoutTouchingTheClosedConnection) {
    start_store(0);
    // kept still refers to the store after end_store has reset store_.
    auto kept = store_;  // a request still holding the store when it ends
    end_store();
    EXPECT_FALSE(kept->insert_user("bob", "x", false));
    EXPECT_FALSE(kept->update_user_password(1, "x"));
    EXPECT_FALSE(kept->delete_user(1));
    EXPECT_ANY_THROW(kept->GetUserPassword("admin"));
    EXPECT_ANY_THROW(kept->SetUserLastLoginDate("admin"));
    EXPECT_ANY_THROW(kept->GetUsersList());
    kept.reset();
    RawDatabase raw(db_path());
    // A count of 1 shows that none of the refused writes reached the file.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM user"), "1");
}

TEST_F(StoreLifecycle, TerminateWhileIdleEndsTheThreadPromptly) {
    start_store(0);
    const auto begin = std::chrono::steady_clock::now();
    store_->Terminate();
    store_->WaitFor();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_TRUE(store_->Finished());
}

TEST_F(StoreLifecycle, AStatementWaitsForALockHeldByAnotherConnection) {
    start_store(0);
    RawDatabase other(db_path());
    // The exclusive lock blocks the store's write until COMMIT runs 400 ms later. A true result
    // shows that the store waited for the lock instead of failing at once.
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        other.exec("COMMIT");
    });
    const bool inserted = store_->insert_user("bob", "x", false);
    release.join();
    EXPECT_TRUE(inserted);
    EXPECT_EQ(store_->GetUserPassword("bob"), "x");
}

}  // namespace
}  // namespace sorvane::testing
