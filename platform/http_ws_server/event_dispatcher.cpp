/*
 * Each posted piece holds the shared Guard, so it can still check alive after the dispatcher is
 * gone; Close sets alive false, then waits on the mutex that a running piece holds.
 */
#include "platform/http_ws_server/event_dispatcher.h"

namespace sorvane {

TEventDispatcher::TEventDispatcher(TMainThreadQueue& queue) : queue_(queue), guard_(std::make_shared<Guard>()) {}

TEventDispatcher::~TEventDispatcher() { Close(); }

void TEventDispatcher::Close() {
    guard_->alive.store(false);
    std::lock_guard lock(guard_->mutex);  // waits for a piece that runs now
}

void TEventDispatcher::Post(Work work) {
    queue_.Post([guard = guard_, work = std::move(work)] {
        std::lock_guard lock(guard->mutex);
        if (guard->alive) work();
    });
}

}  // namespace sorvane
