#pragma once
// Runs the WebSocket events of one server one at a time on the queue its
// owner gives (the main thread's in the program). Work still queued when the
// dispatcher is closed (or destroyed) is dropped, and closing waits for work
// that is running, so no event ever runs against an owner that has begun to
// go. The owner must not close or destroy it from inside an event.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/main_thread_queue.h"

namespace sorvane {

class TEventDispatcher {
public:
    using Work = std::function<void()>;

    // The queue must outlive every piece posted to it, not the dispatcher.
    explicit TEventDispatcher(TMainThreadQueue& queue);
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

    TMainThreadQueue& queue_;
    std::shared_ptr<Guard> guard_;
};

}  // namespace sorvane
