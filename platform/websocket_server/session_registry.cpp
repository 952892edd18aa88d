/*
 * Keeps weak references to sockets, keyed by address, so that shutdown can close each one outside
 * the lock and then wait on a condition variable until every one has removed itself.
 */
#include "platform/websocket_server/session_registry.h"

#include <vector>

namespace sorvane {

void SessionRegistry::Add(const std::shared_ptr<Closable>& item) {
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry in place when the same address is added twice.
    items_.emplace(item.get(), item);
}

void SessionRegistry::Remove(const Closable* item) {
    std::lock_guard lock(mutex_);
    items_.erase(item);
    // Wakes WaitUntilEmpty only when the last entry leaves.
    if (items_.empty()) emptied_.notify_all();
}

template <class Action>
void SessionRegistry::ForEach(Action action) {
    // Act outside the lock: an item may be destroyed (and remove itself) meanwhile.
    std::vector<std::shared_ptr<Closable>> alive;
    {
        std::lock_guard lock(mutex_);
        alive.reserve(items_.size());
        for (const auto& entry : items_) {
            // Entries whose object has already gone are skipped.
            if (auto item = entry.second.lock()) alive.push_back(std::move(item));
        }
    }
    for (const auto& item : alive) action(*item);
}

void SessionRegistry::CloseAllForShutdown() {
    ForEach([](Closable& item) { item.CloseForShutdown(); });
}

void SessionRegistry::HardCloseAll() {
    ForEach([](Closable& item) { item.HardClose(); });
}

bool SessionRegistry::WaitUntilEmpty(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a map that is already empty; false means the
    // deadline passed with entries left.
    return emptied_.wait_until(lock, deadline, [this] { return items_.empty(); });
}

}  // namespace sorvane
