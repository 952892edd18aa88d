#pragma once
// A list of owned objects behind its own re-entrant lock. Every walk and every
// read of an item's fields happens while a Locked handle is alive.
#include <memory>
#include <mutex>
#include <vector>

namespace sorvane {

template <class T>
class TLockedList {
public:
    using Items = std::vector<std::unique_ptr<T>>;

    class Locked {
    public:
        explicit Locked(TLockedList& list) : lock_(list.mutex_), items_(list.items_) {}
        Locked(TLockedList& list, std::try_to_lock_t) : lock_(list.mutex_, std::try_to_lock), items_(list.items_) {}
        // False for a TryLockList that found the lock taken: the items may not be touched then.
        bool Owns() const { return lock_.owns_lock(); }
        Items& items() { return items_; }
        Items* operator->() { return &items_; }
        Items& operator*() { return items_; }

    private:
        std::unique_lock<std::recursive_mutex> lock_;
        Items& items_;
    };

    Locked LockList() { return Locked(*this); }
    // The lock only when nobody holds it now; see Locked::Owns.
    Locked TryLockList() { return Locked(*this, std::try_to_lock); }

    void Add(std::unique_ptr<T> item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }

    // Frees every item, last first, and leaves the list empty.
    void Clear() {
        std::lock_guard lock(mutex_);
        while (!items_.empty()) items_.pop_back();
    }

    // Replaces the whole content in one locked step.
    void Replace(Items fresh) {
        std::lock_guard lock(mutex_);
        items_.swap(fresh);
    }

    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    std::recursive_mutex mutex_;
    Items items_;
};

}  // namespace sorvane
