#include "platform/websocket_server/written_states.h"

#include <utility>

namespace sorvane {

WrittenStates& WrittenStates::OfThisThread() {
    thread_local WrittenStates batch;
    return batch;
}

bool WrittenStates::Add(TStateWrittenPtr owner, TWebSocketConnectionPtr connection) {
    const bool first = entries_.empty();
    entries_.push_back({std::move(owner), std::move(connection)});
    return first;
}

bool WrittenStates::Tell(const Failed& failed, bool may_wait) {
    // Taken out first: an owner may close a connection, whose disconnect
    // tells this batch again.
    std::vector<Entry> entries;
    entries.swap(entries_);
    std::vector<TWebSocketConnectionPtr> connections;
    std::vector<Entry> later;
    for (std::size_t first = 0; first < entries.size();) {
        const TStateWritten& owner = *entries[first].owner;
        std::size_t end = first;
        connections.clear();
        // A send to all hands every connection the same state, so the
        // batch is mostly one run of one owner.
        for (; end < entries.size() && entries[end].owner.get() == &owner; ++end)
            connections.push_back(std::move(entries[end].connection));
        bool told = true;
        try {
            told = owner.Written(connections, may_wait);
        } catch (const std::exception& e) {
            failed(connections.front(), e);
        }
        for (std::size_t i = first; !told && i < end; ++i)
            later.push_back({std::move(entries[i].owner), std::move(connections[i - first])});
        first = end;
    }
    entries_.swap(later);
    return entries_.empty();
}

}  // namespace sorvane
