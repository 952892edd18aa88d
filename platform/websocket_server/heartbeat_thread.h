#pragma once
// A thread of its own that runs a beat every interval until it is stopped.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sorvane {

class HeartbeatThread {
public:
    ~HeartbeatThread() { Stop(); }

    void Start(std::chrono::milliseconds interval, std::function<void()> beat);
    // Returns once the thread has ended; a beat under way finishes first.
    void Stop();
    // For a long beat to give up early.
    bool Stopping() const;

private:
    void Run(std::chrono::milliseconds interval);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::function<void()> beat_;
    std::thread thread_;
};

}  // namespace sorvane
