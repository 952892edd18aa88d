#pragma once
// Work that other threads hand to the main thread, run there one piece at a
// time in the order posted. Once closed, posts are dropped.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace sorvane {

class TMainThreadQueue {
public:
    using Work = std::function<void()>;

    // False when the queue is closed and the work was dropped.
    bool Post(Work work);
    // Runs posted work until Close(); returns after draining nothing further.
    void RunUntilClosed();
    // Runs what is queued now without waiting; returns the number run.
    std::size_t RunPending();
    void Close();
    bool Closed() const;

    // The queue of the running program; empty while no service host runs.
    static TMainThreadQueue* Instance();
    static void SetInstance(TMainThreadQueue* queue);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Work> work_;
    bool closed_ = false;
};

}  // namespace sorvane
