#include "platform/http_ws_server/event_dispatcher.h"

#include "platform/main_thread_queue.h"

namespace sorvane {

TEventDispatcher::TEventDispatcher() : guard_(std::make_shared<Guard>()) {}

TEventDispatcher::~TEventDispatcher() { Close(); }

void TEventDispatcher::Close() {
    guard_->alive.store(false);
    { std::lock_guard lock(guard_->mutex); }  // waits for a piece that runs now
    {
        std::lock_guard lock(own_mutex_);
        own_closed_ = true;
        own_work_.clear();
    }
    own_cv_.notify_all();
    if (own_thread_.joinable()) own_thread_.join();
}

void TEventDispatcher::Post(Work work) {
    Work guarded = [guard = guard_, work = std::move(work)] {
        std::lock_guard lock(guard->mutex);
        if (guard->alive) work();
    };
    if (TMainThreadQueue* queue = TMainThreadQueue::Instance()) {
        queue->Post(std::move(guarded));
        return;
    }
    post_to_own_thread(std::move(guarded));
}

void TEventDispatcher::post_to_own_thread(Work work) {
    {
        std::lock_guard lock(own_mutex_);
        if (own_closed_) return;
        own_work_.push_back(std::move(work));
        if (!own_thread_.joinable()) own_thread_ = std::thread([this] { run_own_thread(); });
    }
    own_cv_.notify_one();
}

void TEventDispatcher::run_own_thread() {
    for (;;) {
        Work work;
        {
            std::unique_lock lock(own_mutex_);
            own_cv_.wait(lock, [this] { return own_closed_ || !own_work_.empty(); });
            if (own_closed_) return;
            work = std::move(own_work_.front());
            own_work_.pop_front();
        }
        work();
    }
}

}  // namespace sorvane
