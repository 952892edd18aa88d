#pragma once
// Every socket of the server that still has I/O of its own, so that closing
// the server can end them all and wait until they are gone. Entries leave the
// registry when their object is destroyed.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/websocket_server/closable.h"

namespace sorvane {

class SessionRegistry {
public:
    void Add(const std::shared_ptr<Closable>& item);
    void Remove(const Closable* item);

    void CloseAllForShutdown();
    void HardCloseAll();
    // True when the registry became empty before the deadline.
    bool WaitUntilEmpty(std::chrono::steady_clock::time_point deadline);

private:
    template <class Action>
    void ForEach(Action action);

    mutable std::mutex mutex_;
    std::condition_variable emptied_;
    std::unordered_map<const Closable*, std::weak_ptr<Closable>> items_;
};

}  // namespace sorvane
