// The console's user callbacks through a real service module: its log
// writer, its user store on a database file in a temp folder, and its cached
// user list.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/date_time.h"
#include "service/Unit1.h"
#include "service/service_test_access.h"
#include "tests/support/test_main_thread.h"
#include "userstore/class_TSQLiteThread.h"

namespace sorvane::testing {
namespace {

// SetUp builds the module without starting it and calls its console callbacks directly. It polls
// every 5 ms, for up to 20 s, until the user store reports Prepared; a failed ASSERT there stops
// the test before its body.
class UserAdmin : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("user_admin_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "program");
        std::filesystem::create_directories(root_ / "data");
        setenv("PROGRAMDATA", (root_ / "data").c_str(), 1);
        std::ofstream(root_ / "program" / "konfig.ini") << "[debug]\nlevel=0\n";
        // The queue passed in belongs to main_thread_, which is declared first and so is destroyed
        // after module_.
        module_ = std::make_unique<TSorvaneServerService>((root_ / "program" / "SorvaneServer").string(),
                                                          main_thread_.queue);
        auto store = TServiceTestAccess::sqlite_thread(*module_);
        ASSERT_TRUE(store);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!store->Prepared() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(store->Prepared());
    }
    void TearDown() override {
        // Freeing the module first closes its database and log before the folder is deleted.
        module_.reset();
        std::filesystem::remove_all(root_);
    }

    std::string data_folder() const { return (root_ / "data" / "SorvaneServer").string() + "/"; }

    // Each wrapper starts valid at false and returns what the callback left there, so a callback
    // that never sets it reads as a refusal.
    bool login(const std::string& name, const std::string& password) {
        bool valid = false;
        module_->HTTPServerUserLoginCheck(name, password, valid);
        return valid;
    }
    bool create(const std::string& name) {
        bool valid = false;
        module_->HTTPServerUserNew(name, valid);
        return valid;
    }
    bool reset(const std::string& id, const std::string& password, const std::string& password2) {
        bool valid = false;
        module_->HTTPServerUserReset(id, password, password2, valid);
        return valid;
    }
    bool remove(const std::string& id) {
        bool valid = false;
        module_->HTTPServerUserRemove(id, valid);
        return valid;
    }

    struct CachedUser {
        int id;
        std::string name;
        TDateTime lastlogin;
    };
    // Copies the entries while holding the lock, so later checks do not hold it.
    std::vector<CachedUser> cached() {
        std::vector<CachedUser> users;
        auto locked = TServiceTestAccess::users_list(*module_)->LockList();
        for (const auto& user : locked.items()) users.push_back({user->id, user->username, user->lastlogin});
        return users;
    }
    std::vector<std::string> cached_names() {
        std::vector<std::string> names;
        for (const auto& user : cached()) names.push_back(user.name);
        return names;
    }
    int id_of(const std::string& name) {
        for (const auto& user : cached()) {
            if (user.name == name) return user.id;
        }
        // 0 means not cached; the first administrator has id 1.
        return 0;
    }
    TDateTime lastlogin_of(const std::string& name) {
        for (const auto& user : cached()) {
            if (user.name == name) return user.lastlogin;
        }
        // -1 marks an absent user, since 0 means never stamped.
        return -1;
    }
    void sql(const std::string& statement) {
        sqlite3* db = nullptr;
        // A second connection to the module's database file, used to change rows the callbacks
        // cannot reach.
        sqlite3_open_v2((data_folder() + "database.db3").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close_v2(db);
    }
    // The log's texts without their time stamps; complete once the module is gone.
    std::vector<std::string> log_texts() {
        // Freeing the module first makes the log complete. After this call module_ is null, so
        // tests call it last.
        module_.reset();
        std::vector<std::string> texts;
        std::ifstream in(data_folder() + "log/SorvaneServer-" + FormatFileDate(Now()) + ".log", std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            texts.push_back(line.size() > 13 ? line.substr(13) : line);
        }
        return texts;
    }

    TestMainThread main_thread_;  // outlives the module
    std::filesystem::path root_;
    std::unique_ptr<TSorvaneServerService> module_;
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A failed login leaves the list empty; only the successful admin login loads it. The log must
// show the user table being created.
TEST_F(UserAdmin, TheFirstAdministratorLogsInWithAdminAndTheListFillsOnlyThen) {
    EXPECT_TRUE(cached().empty());
    EXPECT_FALSE(login("admin", "wrong"));
    EXPECT_TRUE(cached().empty());
    EXPECT_TRUE(login("admin", "admin"));
    ASSERT_EQ(cached_names(), std::vector<std::string>{"admin"});
    EXPECT_NE(lastlogin_of("admin"), 0);
    const auto lines = log_texts();
    EXPECT_TRUE(contains(lines, "DB: erzeuge Tabelle [user]"));
}

TEST_F(UserAdmin, ALoginInOtherLetterCaseIsAcceptedButStampsNothing) {
    EXPECT_TRUE(login("ADMIN", "admin"));
    EXPECT_EQ(cached_names(), std::vector<std::string>{"admin"});  // reloaded all the same
    // The name matches in any case, but lastlogin stays 0.
    EXPECT_EQ(lastlogin_of("admin"), 0);
    // Neither the name nor the password is trimmed at login.
    EXPECT_FALSE(login("admin ", "admin"));
    EXPECT_FALSE(login("admin", "admin "));
}

TEST_F(UserAdmin, AnUnknownNameLeavesValidAloneAndReloadsNothing) {
    bool valid = false;
    module_->HTTPServerUserLoginCheck("nobody", "admin", valid);
    EXPECT_FALSE(valid);
    EXPECT_TRUE(cached().empty());
}

TEST_F(UserAdmin, ANewUserIsTrimmedAndCannotLogInUntilAReset) {
    // The stored name loses its blanks and tabs, and gets id 2 after the administrator's 1. It has
    // no working password until a reset; the log records the name as given.
    EXPECT_TRUE(create(" \tbob \t"));
    ASSERT_EQ(cached_names(), (std::vector<std::string>{"admin", "bob"}));
    const int bob = id_of("bob");
    EXPECT_EQ(bob, 2);
    for (const char* guess : {"", " ", "bob", "admin"}) EXPECT_FALSE(login("bob", guess)) << guess;

    EXPECT_TRUE(reset(std::to_string(bob), "s3cret", "s3cret"));
    EXPECT_TRUE(login("bob", "s3cret"));
    EXPECT_NE(lastlogin_of("bob"), 0);
    EXPECT_TRUE(contains(log_texts(), "NewUser= \tbob \t"));
}

// Every byte up to the blank goes from both ends; bytes of UTF-8 letters stay.
TEST_F(UserAdmin, ANewUserNameLosesControlBytesAtItsEnds) {
    // Control bytes and blanks go from both ends, while the bytes of the multi-byte letters stay.
    EXPECT_TRUE(create("\x01\r\n dave\x1f "));
    EXPECT_TRUE(create("\xC3\xA9ve\xC3\xA9"));
    EXPECT_EQ(cached_names(), (std::vector<std::string>{"admin", "dave", "\xC3\xA9ve\xC3\xA9"}));
}

TEST_F(UserAdmin, AnExistingNameIsRefusedWhateverItsAsciiCase) {
    // After trimming, names are compared without regard to ASCII case. A refused name leaves the
    // list empty, showing no reload.
    for (const char* name : {"admin", "Admin", " ADMIN "}) EXPECT_FALSE(create(name)) << name;
    EXPECT_TRUE(cached().empty());  // a refusal reloads nothing
    EXPECT_TRUE(create("carol"));
    EXPECT_FALSE(create("Carol"));
    EXPECT_EQ(cached_names(), (std::vector<std::string>{"admin", "carol"}));
}

TEST_F(UserAdmin, ResetRefusals) {
    const struct {
        const char* id;
        const char* password;
        const char* password2;
    } refused[] = {
        {"0", "x", "x"}, {"-1", "x", "x"}, {"abc", "x", "x"},
        {"", "x", "x"},  {"1x", "x", "x"}, {"1", "Secret", "secret"},
    };
    // Refused: ids of zero or below, non-numbers, an empty id, trailing characters, and passwords
    // that differ only in case. The administrator's password stays unchanged.
    for (const auto& c : refused) EXPECT_FALSE(reset(c.id, c.password, c.password2)) << c.id << " " << c.password;
    EXPECT_TRUE(cached().empty());
    EXPECT_TRUE(login("admin", "admin"));
}

TEST_F(UserAdmin, TheAdministratorsPasswordCanBeChangedAndAnEmptyOneLocksTheAccount) {
    EXPECT_TRUE(reset("1", "neu", "neu"));
    EXPECT_FALSE(login("admin", "admin"));
    EXPECT_TRUE(login("admin", "neu"));
    // An empty password is accepted by the reset, yet no guess logs in after it.
    EXPECT_TRUE(reset("1", "", ""));
    for (const char* guess : {"", "neu", "admin"}) EXPECT_FALSE(login("admin", guess)) << guess;
    // A reset of an id that no user has is what the store reports: done, nothing changed.
    EXPECT_TRUE(reset("77", "x", "x"));
}

TEST_F(UserAdmin, RemovalNeverReachesTheFirstAdministrator) {
    // The " 2" with a blank is refused, yet the log still records it as "RemoveUser= 2".
    for (const char* id : {"1", "0", "-3", "x", "", " 2"}) EXPECT_FALSE(remove(id)) << id;
    EXPECT_TRUE(cached().empty());  // refused without asking the store
    EXPECT_TRUE(remove("2"));       // no such user: the deletion matched no row
    EXPECT_EQ(cached_names(), std::vector<std::string>{"admin"});

    ASSERT_TRUE(create("dave"));
    const int dave = id_of("dave");
    EXPECT_TRUE(remove(std::to_string(dave)));
    EXPECT_EQ(cached_names(), std::vector<std::string>{"admin"});
    const auto lines = log_texts();
    EXPECT_TRUE(contains(lines, "RemoveUser=" + std::to_string(dave)));
    EXPECT_TRUE(contains(lines, "RemoveUser= 2"));
}

TEST_F(UserAdmin, AnInactiveUserLogsInLikeAnyOther) {
    ASSERT_TRUE(create("erin"));
    ASSERT_TRUE(reset(std::to_string(id_of("erin")), "pw", "pw"));
    // The AKTIV column is changed directly in the database, and the login still succeeds.
    sql("UPDATE user SET AKTIV=0 WHERE USERNAME='erin'");
    EXPECT_TRUE(login("erin", "pw"));
}

TEST_F(UserAdmin, ThePasswordsNeverReachTheLog) {
    ASSERT_TRUE(create("frank"));
    ASSERT_TRUE(reset(std::to_string(id_of("frank")), "Pw-Reset-9", "Pw-Reset-9"));
    EXPECT_TRUE(login("frank", "Pw-Reset-9"));
    EXPECT_FALSE(login("frank", "Pw-Wrong-7"));
    // Checks every log line, after logins that failed as well as ones that succeeded.
    for (const auto& line : log_texts()) {
        EXPECT_EQ(line.find("Pw-Reset-9"), std::string::npos) << line;
        EXPECT_EQ(line.find("Pw-Wrong-7"), std::string::npos) << line;
    }
}

TEST_F(UserAdmin, OnceTheStoreHasEndedEveryCallbackFailsQuietly) {
    ASSERT_TRUE(login("admin", "admin"));
    // After this the store is gone: every callback returns false without throwing, and a reload
    // keeps the last list.
    module_->ServiceDestroy();  // what the end of the program runs first, also after a system shutdown
    EXPECT_FALSE(TServiceTestAccess::sqlite_thread(*module_));
    EXPECT_FALSE(login("admin", "admin"));
    EXPECT_FALSE(create("gina"));
    EXPECT_FALSE(reset("1", "x", "x"));
    EXPECT_FALSE(remove("2"));
    EXPECT_NO_THROW(TServiceTestAccess::reload_users_list(*module_));
    EXPECT_EQ(cached_names(), std::vector<std::string>{"admin"});  // the last good copy stays
}

TEST_F(UserAdmin, ConcurrentRequestsKeepTheCachedListWhole) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                const std::string name = "user" + std::to_string(t) + "_" + std::to_string(i);
                if (!create(name)) ++failures[t];
                if (!login("admin", "admin")) ++failures[t];
                // Taken from the store: a concurrent reload may publish an older copy last.
                int id = 0;
                // The id comes from the store, because the cached list may hold an older copy.
                for (const auto& user : TServiceTestAccess::sqlite_thread(*module_)->GetUsersList()) {
                    if (user->username == name) id = user->id;
                }
                // An id below 2 means the user was not found or would be the administrator.
                if (id < 2 || !reset(std::to_string(id), "pw" + name, "pw" + name)) ++failures[t];
                if (!login(name, "pw" + name)) ++failures[t];
                // Users with even i are removed, 8 of 15 per thread, so 7 stay: 1 + 8 × 7 = 57
                // cached.
                if (i % 2 == 0 && !remove(std::to_string(id))) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    ASSERT_TRUE(login("admin", "admin"));
    EXPECT_EQ(cached().size(), 1u + kThreads * 7);
}

}  // namespace
}  // namespace sorvane::testing
