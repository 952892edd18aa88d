// The six user operations against a real database file.
#include <regex>

#include "platform/date_time.h"
#include "tests/userstore/store_fixture.h"

namespace sorvane::testing {
namespace {

// Each test starts a fresh store at level 0 that holds only the admin row. names() and ids()
// return entries in list order.
class UserOperations : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        start_store(0);
    }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& user : store_->GetUsersList()) result.push_back(user->username);
        return result;
    }
    std::vector<int> ids() {
        std::vector<int> result;
        for (const auto& user : store_->GetUsersList()) result.push_back(user->id);
        return result;
    }
};

// ASCII letters match in any case, but other bytes must match exactly, so "ÄRGER" finds "Ärger"
// while "ärger" does not. A trailing space, an unknown name or an empty name gives an empty
// result.
TEST_F(UserOperations, LookUpIgnoresTheCaseOfAsciiLettersOnly) {
    const std::string admin_hash = store_->GetUserPassword("admin");
    ASSERT_FALSE(admin_hash.empty());
    ASSERT_TRUE(store_->insert_user("\xC3\x84rger", "h-umlaut", false));  // "Ärger"

    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"ADMIN", admin_hash},        {"aDmIn", admin_hash},        {"admin ", ""},       {"nobody", ""}, {"", ""},
        {"\xC3\x84rger", "h-umlaut"}, {"\xC3\x84RGER", "h-umlaut"}, {"\xC3\xA4rger", ""},  // "ärger": LOWER leaves Ä as
                                                                                           // it is
    };
    for (const auto& c : cases) EXPECT_EQ(store_->GetUserPassword(c.name), c.expected) << c.name;
}

TEST_F(UserOperations, InsertRefusesOnlyTheExactSameName) {
    // The UNIQUE index is case-sensitive, so "Admin" is accepted as a separate row.
    EXPECT_FALSE(store_->insert_user("admin", "x", false));
    EXPECT_TRUE(log_.contains("!!! Error insert_user [UNIQUE constraint failed: user.USERNAME]"));
    EXPECT_TRUE(store_->insert_user("Admin", "y", false));
    // "Admin" comes first because uppercase letters have lower codes.
    EXPECT_EQ(names(), (std::vector<std::string>{"Admin", "admin"}));

    RawDatabase raw(db_path());
    const auto row = raw.rows(
        "SELECT PASSWORD, MASTER_ADMIN, REHASH, AKTIV, LAST_LOGIN FROM user WHERE USERNAME='Admin'");
    ASSERT_EQ(row.size(), 1u);
    // The defaults are master admin 0, rehash 0, active 1 and last login NULL; the password is
    // stored exactly as given.
    EXPECT_EQ(row[0], (std::vector<std::string>{"y", "0", "0", "1", "<NULL>"}));
    ASSERT_TRUE(store_->insert_user("boss", "z", true));
    EXPECT_EQ(raw.value("SELECT MASTER_ADMIN FROM user WHERE USERNAME='boss'"), "1");
}

TEST_F(UserOperations, ValuesAreBoundNotSpliced) {
    // The quotes and statement text reach the database as a value, and a count of two rows shows
    // the table survived.
    const std::string name = "o'brien\"; DROP TABLE user; --";
    ASSERT_TRUE(store_->insert_user(name, "p'w", false));
    EXPECT_EQ(store_->GetUserPassword(name), "p'w");
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(UserOperations, DeleteAndUpdateOfAMissingIdSucceedAndChangeNothing) {
    const std::string admin_hash = store_->GetUserPassword("admin");
    // A missing id still returns true, because the result reports that the statement ran, not that
    // a row changed.
    EXPECT_TRUE(store_->delete_user(42));
    EXPECT_TRUE(store_->update_user_password(42, "x"));
    EXPECT_EQ(store_->GetUserPassword("admin"), admin_hash);
    EXPECT_EQ(ids(), std::vector<int>{1});

    EXPECT_TRUE(store_->update_user_password(1, "new"));
    EXPECT_EQ(store_->GetUserPassword("admin"), "new");
    // The store itself protects no row.
    EXPECT_TRUE(store_->delete_user(1));
    EXPECT_TRUE(store_->GetUsersList().empty());
}

// AUTOINCREMENT never reuses an id. Traced: a gets 2 and b gets 3; after 3 is deleted, c gets 4,
// not 3; after 4 and 2 are deleted, d gets 5.
TEST_F(UserOperations, AnIdIsNeverGivenTwice) {
    ASSERT_TRUE(store_->insert_user("a", "x", false));
    ASSERT_TRUE(store_->insert_user("b", "x", false));
    ASSERT_TRUE(store_->delete_user(3));
    ASSERT_TRUE(store_->insert_user("c", "x", false));
    // The list is ordered by name, so the ids appear in the order a, admin, c.
    EXPECT_EQ(ids(), (std::vector<int>{2, 1, 4}));  // a, admin, c
    ASSERT_TRUE(store_->delete_user(4));
    ASSERT_TRUE(store_->delete_user(2));
    ASSERT_TRUE(store_->insert_user("d", "x", false));
    EXPECT_EQ(ids(), (std::vector<int>{1, 5}));
}

TEST_F(UserOperations, TheLoginStampNeedsTheExactNameAndHoldsLocalTimeToTheMillisecond) {
    // Unlike the password lookup, the login stamp needs the exact name, so "ADMIN" changes
    // nothing.
    store_->SetUserLastLoginDate("ADMIN");
    EXPECT_EQ(store_->GetUsersList()[0]->lastlogin, 0);

    const TDateTime before = Now();
    store_->SetUserLastLoginDate("admin");
    const TDateTime after = Now();

    RawDatabase raw(db_path());
    const std::string stored = raw.value("SELECT LAST_LOGIN FROM user WHERE ID=1");
    // Either form is accepted, because a stamp at exactly midnight is written as the date alone.
    EXPECT_TRUE(std::regex_match(stored, std::regex(R"(\d{4}-\d\d-\d\d( \d\d:\d\d:\d\d\.\d{3})?)"))) << stored;
    EXPECT_EQ(raw.value("SELECT typeof(LAST_LOGIN) FROM user WHERE ID=1"), "text");

    const TDateTime stamped = store_->GetUsersList()[0]->lastlogin;
    // This is one millisecond in days, which allows for the stored text being cut to milliseconds.
    const double ms = 1.0 / 86'400'000;
    EXPECT_GE(stamped, before - ms);
    EXPECT_LE(stamped, after + ms);
    // An unknown name is not an error.
    EXPECT_NO_THROW(store_->SetUserLastLoginDate("nobody"));
}

TEST_F(UserOperations, TheListIsOrderedByCharacterCode) {
    for (const char* name : {"adam", "Zoe", "bob", "Bob", "\xC3\x89mile", "_x", "1st"})
        ASSERT_TRUE(store_->insert_user(name, "x", false));
    // The order is by byte: digits, then uppercase, then "_", then lowercase. "Émile" comes last
    // because its first byte, 0xC3, is above every ASCII code.
    EXPECT_EQ(names(), (std::vector<std::string>{"1st", "Bob", "Zoe", "_x", "adam", "admin", "bob", "\xC3\x89mile"}));
}

TEST_F(UserOperations, ListReadsDatesAndFlagsAsStored) {
    RawDatabase raw(db_path());
    // The row is written past the store, to show that a date-only text reads back as midnight and
    // AKTIV 0 reads back as false.
    ASSERT_EQ(raw.exec("INSERT INTO user (USERNAME, PASSWORD, CREATE_DATE, LAST_LOGIN, AKTIV) "
                       "VALUES ('old', 'x', '2023-10-11 08:09:10', '2024-02-29', 0)"),
              SQLITE_OK);
    const auto users = store_->GetUsersList();
    ASSERT_EQ(users.size(), 2u);
    // The index is 1 because "admin" sorts before "old".
    const auto& old = *users[1];
    EXPECT_EQ(old.username, "old");
    EXPECT_DOUBLE_EQ(old.createdate, EncodeDateTime({2023, 10, 11, 8, 9, 10, 0}));
    EXPECT_DOUBLE_EQ(old.lastlogin, EncodeDateTime({2024, 2, 29, 0, 0, 0, 0}));
    EXPECT_FALSE(old.aktiv);
}

TEST_F(UserOperations, DebugLinesFollowTheLevel) {
    struct Case {
        int level;
        std::vector<std::string> expected;
    };
    // Level 0 logs nothing. Level 1 logs the reads, the update and the stamp but not the insert,
    // which appears only at level 5. delete_user logs at neither level.
    const Case cases[] = {
        {0, {}},
        {1, {"GetUserPassword: [admin]", "update_user_password: [7]", "SetUserLastLoginDate: [admin]", "GetUsersList"}},
        {5,
         {"GetUserPassword: [admin]", "insert_user [eve]", "update_user_password: [7]", "SetUserLastLoginDate: [admin]",
          "GetUsersList"}},
    };
    for (const auto& c : cases) {
        end_store();
        // A fresh file for each level lets the insert of "eve" succeed every time.
        std::filesystem::remove(db_path());
        start_store(c.level);
        // The log is cleared after start so the start lines are not counted.
        log_.clear();
        store_->GetUserPassword("admin");
        store_->insert_user("eve", "x", false);
        store_->delete_user(2);
        store_->update_user_password(7, "x");
        store_->SetUserLastLoginDate("admin");
        store_->GetUsersList();
        EXPECT_EQ(log_.all(), c.expected) << "level " << c.level;
    }
}

}  // namespace
}  // namespace sorvane::testing
