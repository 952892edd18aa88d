#pragma once
// Checks of an idle time-out made from outside, on a machine that may stall the
// test at any moment. The component takes its time stamps inside the calls the
// test makes, so the time it counts between two of them is at most the time
// from just before the first call to just after the second, and at least the
// time from just after the first to just before the second.
// - "Has timed out" needs only a long enough wait: SleepPast.
// - "Has not timed out yet" holds only when the outer span stayed below the
//   time-out (SurelyUnder). A round in which the machine stalled longer proves
//   nothing either way and is played again (UntilConclusive).
// Used by one test thread only.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace sorvane::testing {

// The times just before and just after a call that restarts an idle time.
struct IdleWindow {
    using Clock = std::chrono::steady_clock;
    Clock::time_point before = Clock::now();
    Clock::time_point after = before;

    // Runs `call` and records its window.
    template <class Call>
    decltype(auto) Around(Call&& call) {
        before = Clock::now();
        struct StampAfter {
            IdleWindow& window;
            ~StampAfter() { window.after = Clock::now(); }
        } stamp{*this};
        return std::forward<Call>(call)();
    }

    // Whether the component has surely counted less than `span` since this window's call.
    bool SurelyUnder(Clock::duration span) const { return Clock::now() - before < span; }

    // Sleeps until the component has surely counted more than `span` since this window's call.
    void SleepPast(Clock::duration span) const {
        std::this_thread::sleep_until(after + span + std::chrono::milliseconds(1));
    }
};

// Plays `round` until one is conclusive, at most `tries` times. The round takes
// a bool& and sets it to false when the machine stalled too long for it to
// prove anything; a round that fails counts as conclusive. False when every
// round stalled.
template <class Round>
bool UntilConclusive(Round&& round, int tries = 20) {
    for (int i = 0; i < tries; ++i) {
        bool conclusive = true;
        round(conclusive);
        if (conclusive || ::testing::Test::HasFailure()) return true;
    }
    return false;
}

}  // namespace sorvane::testing
