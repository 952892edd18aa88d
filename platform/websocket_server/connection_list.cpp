/*
 * Keeps the sessions in a vector in connection order, next to a map from guid to session, both
 * under one mutex. Add refuses once accepting is off, and Remove drops a session from both. The
 * readers return copies or shared pointers, so callers work outside the lock.
 */
#include "platform/websocket_server/connection_list.h"

#include <algorithm>

#include "platform/websocket_server/session.h"

namespace sorvane {

bool ConnectionList::Add(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    items_.push_back(session);
    // The key views the session's own guid; emplace leaves an existing entry with an equal guid as
    // it is.
    by_guid_.emplace(session->Guid(), session.get());
    return true;
}

void ConnectionList::Remove(const Session* session) {
    std::lock_guard lock(mutex_);
    // Usually the oldest connections stay longest, so search from the back.
    const auto found = std::find_if(items_.rbegin(), items_.rend(),
                                    [session](const std::shared_ptr<Session>& item) { return item.get() == session; });
    if (found == items_.rend()) return;
    // The map entry goes first, because the vector's shared_ptr may be the last owner and would
    // free the guid the key views.
    by_guid_.erase(session->Guid());
    // std::next(found).base() is the forward iterator to the same element the reverse iterator
    // names.
    items_.erase(std::next(found).base());
}

void ConnectionList::SetAccepting(bool accepting) {
    std::lock_guard lock(mutex_);
    accepting_ = accepting;
}

int ConnectionList::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

std::shared_ptr<Session> ConnectionList::Item(int index) const {
    std::lock_guard lock(mutex_);
    // An index out of range gives null rather than throwing, since the list may shrink between
    // Count and Item.
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return nullptr;
    return items_[static_cast<std::size_t>(index)];
}

std::shared_ptr<Session> ConnectionList::Find(const std::string& guid) const {
    std::lock_guard lock(mutex_);
    const auto found = by_guid_.find(guid);
    if (found == by_guid_.end()) return nullptr;
    // Rebuilds an owning pointer from the raw one; the vector still owns the session while the
    // lock is held.
    return found->second->shared_from_this();
}

std::vector<std::shared_ptr<Session>> ConnectionList::Snapshot() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::vector<TWebSocketConnectionPtr> ConnectionList::Connections() const {
    std::lock_guard lock(mutex_);
    // Each Session pointer converts to the connection type the server hands out.
    return {items_.begin(), items_.end()};
}

}  // namespace sorvane
