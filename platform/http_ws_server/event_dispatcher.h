#pragma once
// Runs the WebSocket events of one server one at a time: on the main thread's
// queue when the program has one, else on a thread of the dispatcher's own.
// Work still queued when the dispatcher is destroyed is dropped, and the
// destructor waits for work that is running, so no event ever runs against
// a freed owner. The owner must not destroy it from inside an event.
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

private:
    struct Guard {
        std::mutex mutex;
        bool alive = true;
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
