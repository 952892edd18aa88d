#pragma once
// The open connections in the order they connected, with a lookup by
// identifier. Count and position lookups lock only for their own moment, so a
// pass over the positions stays safe while connections come and go.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/websocket_server/websocket_server.h"

namespace sorvane {

class Session;

class ConnectionList {
public:
    // False once the server is closing: the connection is not taken.
    bool Add(const std::shared_ptr<Session>& session);
    void Remove(const Session* session);
    void SetAccepting(bool accepting);

    int Count() const;
    std::shared_ptr<Session> Item(int index) const;
    std::shared_ptr<Session> Find(const std::string& guid) const;
    std::vector<std::shared_ptr<Session>> Snapshot() const;
    // The same, as the server hands it out.
    std::vector<TWebSocketConnectionPtr> Connections() const;

private:
    mutable std::mutex mutex_;
    bool accepting_ = false;
    std::vector<std::shared_ptr<Session>> items_;
    // Keys view the identifier held by the session, which outlives its entry.
    std::unordered_map<std::string_view, Session*> by_guid_;
};

}  // namespace sorvane
