// After the notice of a system shutdown the program ends the user store and
// the log writer while the client channel and the console still run: work
// that arrives then must find the workers gone and do nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/service/module_fixture.h"
#include "tests/support/client_driver.h"

namespace sorvane::testing {
namespace {

using namespace std::chrono_literals;

class ShutdownRaceTest : public ModuleFixture {};

TEST_F(ShutdownRaceTest, WorkArrivingWhileTheProgramEndsAfterAShutdownIsHarmless) {
    start();
    module_->HTTPServerNewAlarm({"A", "a", "Alarm"});
    ClientDriver client(url());
    ASSERT_EQ(client.NextLine(std::chrono::seconds(10)), "open");
    client.next_text();
    client.WriteLine("churn 10 2");

    std::atomic<bool> running{true};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 2000 && running; ++i) {
                bool valid = false;
                try {
                    if (t == 0) module_->HTTPServerNewAlarm({"T", "x", "Info"});
                    if (t == 1) module_->HTTPServerUserLoginCheck("admin", "wrong", valid);
                    if (t == 2) module_->HTTPServerUserNew("user" + std::to_string(i), valid);
                    if (t == 3) module_->HTTPServerLogging("line");
                } catch (const std::exception&) {
                    // A statement caught as the store closes fails like any failed
                    // statement; the console answers such a request with an error.
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    std::this_thread::sleep_for(300ms);
    module_->ServiceShutdown();
    stopped_ = true;                     // a shutdown runs no stop handler
    module_->ServiceDestroy();           // what the end of the program runs first
    std::this_thread::sleep_for(300ms);  // requests and client events go on meanwhile
    running = false;
    for (auto& c : callers) c.join();
    module_.reset();  // closes the servers, frees the rest
}

}  // namespace
}  // namespace sorvane::testing
