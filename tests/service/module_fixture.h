/*
 * Runs a real TSorvaneServerService for one test, in its own temp folder, and lets the test read
 * its state. SetUp writes konfig.ini and points PROGRAMDATA at the data folder; start() then
 * builds and starts the module and reads back the client port it bound. TearDown runs stop() once
 * and frees the module before deleting the folder. log_texts reads today's log file from disk.
 * deliveries and message_ids read the module's current message list while holding its lock.
 * wait_until lets a test poll for work the module does on its own threads.
 */
#pragma once
// A real service module in a temp folder of its own: konfig.ini beside a
// (non-existent) program file, PROGRAMDATA inside. The client channel listens
// on port 0 and tells the port it got; the console's port is checked as
// written, so it gets a free one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/Unit1.h"
#include "service/service_test_access.h"
#include "tests/support/free_port.h"
#include "tests/support/test_main_thread.h"

namespace sorvane::testing {

// Checks every 10 ms. One last check after the deadline counts a predicate that turned true during
// the final sleep, so false means it was still false at the deadline.
template <class Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return predicate();
}

class ModuleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and test name keep parallel runs and separate tests apart; the rm -rf first
        // clears what an earlier run with the same name left behind.
        root_ = ::testing::TempDir() + "module_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::system(("rm -rf '" + root_ + "' && mkdir -p '" + root_ + "/program' '" + root_ + "/data'").c_str());
        // The module puts its data, including the SorvaneServer/log folder that log_texts reads,
        // under this folder.
        setenv("PROGRAMDATA", (root_ + "/data").c_str(), 1);
        web_port_ = free_port();
        std::ofstream(root_ + "/program/konfig.ini")
            << "[server]\nsocketport=0\nwebport=" << web_port_ << "\n[debug]\nlevel=" << debug_level() << "\n";
    }
    void TearDown() override {
        stop();
        module_.reset();
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    // Read by SetUp when it writes konfig.ini, so a subclass that overrides it changes the level
    // before the module exists.
    virtual int debug_level() const { return 3; }

    TSorvaneServerService& start() {
        module_ = std::make_unique<TSorvaneServerService>(root_ + "/program/SorvaneServer", main_thread_.queue);
        bool started = false;
        // EXPECT rather than ASSERT, so a failed start is reported and the test still gets the
        // module back.
        module_->ServiceStart(started);
        EXPECT_TRUE(started);
        // The file asked for port 0, so the real port is only known after the start.
        socket_port_ = TServiceTestAccess::client_server(*module_).Port();
        return *module_;
    }
    void stop() {
        // stop() runs at most once; a test that ends the module another way sets stopped_ itself
        // so TearDown does not stop it again.
        if (!module_ || stopped_) return;
        bool stopped = false;
        module_->ServiceStop(stopped);
        stopped_ = true;
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(socket_port_) + "/"; }

    // The log's texts without their time stamps; complete once stopped.
    std::vector<std::string> log_texts() const {
        std::vector<std::string> texts;
        // The file name comes from the current date, so only today's log is read.
        const std::string path = root_ + "/data/SorvaneServer/log/SorvaneServer-" + FormatFileDate(Now()) + ".log";
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The first 13 characters of each line are dropped as the time stamp; lines of 13
            // characters or fewer are kept whole.
            texts.push_back(line.size() > 13 ? line.substr(13) : line);
        }
        return texts;
    }
    // Matches whole lines only, after the stamp is removed.
    bool logged(const std::string& text) const {
        const auto texts = log_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Snapshot of one message's delivery lists: the connected clients they
    // record, by identifier, and how many they count in all (those that have
    // gone are counted only).
    struct Deliveries {
        bool found = false;
        TMessageType type = TMessageType::mtALARM;
        bool do_refresh = false;
        std::vector<std::string> ms, mr, mc, cs, cr, cc;
        std::size_t ms_count = 0, mr_count = 0, mc_count = 0, cs_count = 0, cr_count = 0, cc_count = 0;
    };
    // Copies everything while holding the list's lock, so the snapshot is consistent; found stays
    // false when no message has the id, and if several do, the last one wins.
    Deliveries deliveries(const std::string& id) {
        Deliveries d;
        auto locked = TServiceTestAccess::current_alarms(*module_)->LockList();
        const auto ids = [&](const TDeliveryList& list) { return TServiceTestAccess::connected_ids(*module_, list); };
        for (auto& m : locked.items()) {
            if (m->ID != id) continue;
            d = {true,
                 m->MessageType,
                 m->do_refresh,
                 ids(m->ms_list),
                 ids(m->mr_list),
                 ids(m->mc_list),
                 ids(m->cs_list),
                 ids(m->cr_list),
                 ids(m->cc_list),
                 m->ms_list.Count(),
                 m->mr_list.Count(),
                 m->mc_list.Count(),
                 m->cs_list.Count(),
                 m->cr_list.Count(),
                 m->cc_list.Count()};
        }
        return d;
    }
    // Identifiers in list order, read while holding the lock.
    std::vector<std::string> message_ids() {
        std::vector<std::string> ids;
        auto locked = TServiceTestAccess::current_alarms(*module_)->LockList();
        for (auto& m : locked.items()) ids.push_back(m->ID);
        return ids;
    }

    TestMainThread main_thread_;  // outlives the module
    std::string root_;
    int socket_port_ = 0;
    int web_port_ = 0;
    std::unique_ptr<TSorvaneServerService> module_;
    bool stopped_ = false;
};

}  // namespace sorvane::testing
