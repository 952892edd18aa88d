#pragma once
// Bounded blocking FIFO for many producers and one polling consumer. Put
// waits while full; the consumer takes without waiting (TryTake). Release
// wakes every waiter and turns later calls into no-ops, so producers blocked
// at shutdown return instead of hanging.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace sorvane {

template <class T>
class TBoundedQueue {
public:
    explicit TBoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    // False when the queue was released: the item is dropped.
    bool Put(T item) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [this] { return released_ || items_.size() < capacity_; });
        if (released_) return false;
        push_locked(std::move(item));
        return true;
    }

    // Enqueues even when full: for the consumer's own items, which must never
    // wait on itself.
    bool PutUnbounded(T item) {
        std::lock_guard lock(mutex_);
        if (released_) return false;
        push_locked(std::move(item));
        return true;
    }

    std::optional<T> TryTake() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    // Waits until the queue is full (producers would wait), it is released, or
    // the time-out passes; true when it is full.
    template <class Duration>
    bool WaitUntilFull(Duration timeout) {
        std::unique_lock lock(mutex_);
        full_.wait_for(lock, timeout, [this] { return released_ || items_.size() >= capacity_; });
        return items_.size() >= capacity_;
    }

    // Lock-free hint of the number of queued items.
    std::size_t Count() const { return count_.load(std::memory_order_acquire); }

    // Wakes every waiter; later Put calls drop their item. Items still queued
    // stay available to TryTake so the consumer can drain them.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        not_full_.notify_all();
        full_.notify_all();
    }

private:
    void push_locked(T item) {
        items_.push_back(std::move(item));
        count_.store(items_.size(), std::memory_order_release);
        if (items_.size() >= capacity_) full_.notify_all();
    }

    std::optional<T> pop_locked() {
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        count_.store(items_.size(), std::memory_order_release);
        not_full_.notify_one();
        return item;
    }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable not_full_;
    std::condition_variable full_;
    std::deque<T> items_;
    std::atomic<std::size_t> count_{0};
    bool released_ = false;
};

}  // namespace sorvane
