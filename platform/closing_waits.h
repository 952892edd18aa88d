#pragma once
// How both network servers end their connections when they close: first
// politely (a close frame, time for the peer's answer), then, for those that
// have not gone by then, at once. The two waits together stay well inside the
// two seconds a stop may spend on its connections, however many there are.
#include <chrono>
#include <functional>

namespace sorvane {

inline constexpr std::chrono::milliseconds kPoliteCloseWait{1000};
inline constexpr std::chrono::milliseconds kForcedCloseWait{700};

struct ClosingSteps {
    std::function<void()> close_politely;
    std::function<void()> close_at_once;
    // True when every connection has gone before the deadline.
    std::function<bool(std::chrono::steady_clock::time_point deadline)> wait_until_gone;
};

// True when every connection went within the waits.
inline bool EndConnections(const ClosingSteps& steps) {
    const auto start = std::chrono::steady_clock::now();
    steps.close_politely();
    if (steps.wait_until_gone(start + kPoliteCloseWait)) return true;
    steps.close_at_once();
    return steps.wait_until_gone(start + kPoliteCloseWait + kForcedCloseWait);
}

}  // namespace sorvane
