#include "platform/main_thread_queue.h"

#include <atomic>

namespace sorvane {
namespace {
std::atomic<TMainThreadQueue*> g_instance{nullptr};
}

TMainThreadQueue* TMainThreadQueue::Instance() { return g_instance.load(std::memory_order_acquire); }
void TMainThreadQueue::SetInstance(TMainThreadQueue* queue) { g_instance.store(queue, std::memory_order_release); }

bool TMainThreadQueue::Post(Work work) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        work_.push_back(std::move(work));
    }
    cv_.notify_one();
    return true;
}

void TMainThreadQueue::RunUntilClosed() {
    for (;;) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return closed_ || !work_.empty(); });
            if (work_.empty()) return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        work();
    }
}

std::size_t TMainThreadQueue::RunPending() {
    std::deque<Work> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(work_);
    }
    for (auto& work : batch) work();
    return batch.size();
}

void TMainThreadQueue::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool TMainThreadQueue::Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace sorvane
