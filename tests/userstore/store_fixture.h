/*
 * Test fixture that gives each test its own temp folder, named after the process id and the test
 * name, where start_store creates and starts a TSQLiteThread and waits until it reports Prepared.
 * Every line the store logs goes through the logging callback into a LogLines collector, which
 * holds a mutex because lines can arrive from more than one thread. RawDatabase opens a second,
 * plain SQLite connection to the same file, so tests can read the table directly or hold locks on
 * it. The order is SetUp, then start_store, then optionally end_store; TearDown ends any store
 * still running before it deletes the folder.
 */
#pragma once
// A user store on a real database file in a temp folder of its own, with its
// log lines collected.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "userstore/class_TSQLiteThread.h"

namespace sorvane::testing {

class LogLines {
public:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) const {
        // all() copies under the lock, so the search runs on a snapshot and never holds the mutex
        // while it compares.
        const auto lines = all();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool any_starts_with(const std::string& prefix) const {
        for (const auto& line : all()) {
            // rfind from position 0 can only match at the start, which makes it a prefix test.
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A second, plain connection to the same file, for looking behind the store.
class RawDatabase {
public:
    explicit RawDatabase(const std::string& path) {
        // Opens read-write without SQLITE_OPEN_CREATE, so the file must already exist.
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~RawDatabase() { sqlite3_close_v2(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    // Every row of the query, each column as text ("<NULL>" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> result;
        sqlite3_stmt* stmt = nullptr;
        // A failed prepare records a test failure but does not abort the test; stmt then stays
        // null, the loop does not run, and the result is empty.
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                // SQLite gives a null text pointer for an SQL NULL.
                row.push_back(text ? reinterpret_cast<const char*>(text) : "<NULL>");
            }
            result.push_back(row);
        }
        sqlite3_finalize(stmt);
        return result;
    }
    std::string value(const std::string& sql) {
        const auto result = rows(sql);
        // "<NONE>" marks a query with no rows, kept apart from "<NULL>" for a first cell that is
        // NULL.
        return result.empty() || result[0].empty() ? "<NONE>" : result[0][0];
    }
    // Returns SQLite's result code; tests use it to take and release locks.
    int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }

private:
    sqlite3* db_ = nullptr;
};

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel processes and different tests apart;
        // remove_all clears anything left from an earlier run.
        dir_ = std::filesystem::temp_directory_path() /
               ("userstore_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        end_store();
        // The store is ended first so that its connection is closed before the file is removed.
        std::filesystem::remove_all(dir_);
    }

    // The trailing slash matters, because the store joins the file name directly onto the folder
    // text.
    std::string folder() const { return dir_.string() + "/"; }
    std::string db_path() const { return folder() + "database.db3"; }

    // Creates, configures and starts a store the way the service does, and
    // waits until its start sequence is over.
    TSQLiteThread& start_store(int debuglevel = 0, const std::string& file_dir = "") {
        store_ = std::make_shared<TSQLiteThread>(true);
        store_->SetFileDir(file_dir.empty() ? folder() : file_dir);
        store_->SetFilename("database");
        store_->Setdebuglevel(debuglevel);
        store_->SetLoggingData([this](const std::string& text) { log_.add(text); });
        store_->Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls every 5 ms for up to 20 s; on timeout the EXPECT records a failure, but the store
        // is still returned.
        while (!store_->Prepared() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(store_->Prepared());
        return *store_;
    }
    void end_store() {
        if (!store_) return;
        // Terminate and then WaitFor, so that the store's thread has ended before the fixture
        // drops its reference; a second call does nothing.
        store_->Terminate();
        store_->WaitFor();
        store_.reset();
    }

    std::filesystem::path dir_;
    LogLines log_;
    // A shared_ptr lets a test hold another reference after end_store, as a request would.
    std::shared_ptr<TSQLiteThread> store_;
};

}  // namespace sorvane::testing
