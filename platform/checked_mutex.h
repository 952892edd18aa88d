#pragma once
// A mutex that, in a debug build, knows which thread holds it, so that code
// whose comment says "under the lock" can assert(mutex.HeldHere()) beside it
// and the sanitizer builds catch a broken rule. A release build (NDEBUG)
// keeps no owner: lock and unlock are the plain mutex's, and assert()
// compiles away with its argument.
#include <atomic>
#include <mutex>
#include <thread>

namespace sorvane {

template <class Mutex = std::mutex>
class TCheckedMutex {
public:
    void lock() {
        mutex_.lock();
        note_locked();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        note_locked();
        return true;
    }
    void unlock() {
        note_unlocked();
        mutex_.unlock();
    }

#ifndef NDEBUG
    bool HeldHere() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    void note_locked() {
        if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void note_unlocked() {
        if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    }
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0;  // changed only by the holder (a re-entrant mutex counts its depth)
#else
private:
    void note_locked() {}
    void note_unlocked() {}
#endif
    Mutex mutex_;
};

}  // namespace sorvane
