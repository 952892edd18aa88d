#pragma once
// Runs the WebSocket events of one server one at a time: on the main thread's
// queue when the program has one, else on a thread of the dispatcher's own.
// Work still queued when the dispatcher is closed (or destroyed) is dropped,
// and closing waits for work that is running, so no event ever runs against
// an owner that has begun to go. The owner must not close or destroy it from
// inside an event.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace sorvane {

class TEventDispatcher {
public:
    using Work = std::function<void()>;

    TEventDispatcher();
    ~TEventDispatcher();

    TEventDispatcher(const TEventDispatcher&) = delete;
    TEventDispatcher& operator=(const TEventDispatcher&) = delete;

    void Post(Work work);
    // From here on nothing posted runs; returns once a piece that runs now
    // has finished. Calling it again does nothing more.
    void Close();

private:
    // `alive` goes false before the closer takes the mutex, so that work
    // queued behind the running piece cannot keep taking the mutex first.
    struct Guard {
        std::mutex mutex;
        std::atomic<bool> alive{true};
    };
    void post_to_own_thread(Work work);
    void run_own_thread();

    std::shared_ptr<Guard> guard_;
    std::mutex own_mutex_;
    std::condition_variable own_cv_;
    std::deque<Work> own_work_;
    bool own_closed_ = false;
    std::thread own_thread_;
};

}  // namespace sorvane
