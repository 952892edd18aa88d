/*
 * Runs the beat on a thread of its own at fixed due times. A condition variable lets Stop wake a
 * sleeping thread at once rather than after the interval.
 */
#include "platform/websocket_server/heartbeat_thread.h"

namespace sorvane {

void HeartbeatThread::Start(std::chrono::milliseconds interval, std::function<void()> beat) {
    // Stops and joins any earlier thread first, so Start may be called again.
    Stop();
    stopping_ = false;
    beat_ = std::move(beat);
    thread_ = std::thread([this, interval] { Run(interval); });
}

void HeartbeatThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool HeartbeatThread::Stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void HeartbeatThread::Run(std::chrono::milliseconds interval) {
    auto next = std::chrono::steady_clock::now() + interval;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // wait_until returns true only when stopping_ is set; a timeout with it false goes on
            // to a beat.
            if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
        }
        beat_();
        // The interval runs from the previous due time, unless a beat overran it.
        next += interval;
        const auto now = std::chrono::steady_clock::now();
        // With 1000 ms, a beat due at 2000 that ends at 2500 keeps 3000 as the next due time; one
        // that ends at 3200 moves it to 4200.
        if (next < now) next = now + interval;
    }
}

}  // namespace sorvane
