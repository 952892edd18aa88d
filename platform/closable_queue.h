#pragma once
// Unbounded FIFO that any thread feeds and one thread waits on. Once closed,
// pushes are dropped; what was queued before stays for the consumer.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace sorvane {

template <class T>
class TClosableQueue {
public:
    // False when the queue is closed and the item was dropped.
    bool Push(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(item));
        }
        cv_.notify_one();
        return true;
    }

    // Waits for an item; empty once closed and drained.
    std::optional<T> Pop() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // Everything queued now, without waiting.
    std::deque<T> TakeAll() {
        std::deque<T> taken;
        std::lock_guard lock(mutex_);
        taken.swap(items_);
        return taken;
    }

    void Close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace sorvane
