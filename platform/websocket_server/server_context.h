#pragma once
// What every socket of the server shares: the event handlers, the lists and
// the limits. The server owns it and keeps it alive longer than any socket.
#include <chrono>
#include <cstddef>
#include <exception>
#include <string>

#include "platform/websocket_server/connection_list.h"
#include "platform/websocket_server/session_registry.h"
#include "platform/websocket_server/websocket_server.h"

namespace sorvane {

class IoPool;

// A client closed by us for what it did (or did not do): one a connection.
inline const TLogKind kClientClosedLine{"Client ... closed:", kClientReconnectBudget};

struct ServerLimits {
    std::size_t max_message = 1024 * 1024;  // larger incoming messages close the connection
    // A client that lets more of the texts that are never dropped pile up is
    // closed, each counted at its bytes plus a fixed cost; states (at most two
    // wait) do not count. What all peers of the process hold together has a
    // bound of its own (TUnsentBudget).
    std::size_t max_unsent = 4 * 1024 * 1024;
    // A connection whose begun message gets no further byte for this long is
    // closed: otherwise a client could hold up to a whole message each of
    // many connections without end.
    std::chrono::milliseconds unfinished_message_timeout{30000};
    std::chrono::milliseconds opening_timeout{10000};
    std::chrono::milliseconds closing_timeout{1000};
};

class ServerContext {
public:
    explicit ServerContext(TWebSocketServer& server) : server_(server) {}

    TWebSocketServer& Events() { return server_; }
    ConnectionList connections;
    SessionRegistry sockets;
    ServerLimits limits;
    IoPool* pool = nullptr;  // set by the server, which owns both

    // Handlers that only report: an exception out of them must not end the
    // server's own work, so it is swallowed here.
    void Log(const std::string& line) const;
    // A line that a client caused; see OnPeerLog.
    void PeerLog(const TLogKind& kind, const std::string& line) const;
    void ReportError(const TWebSocketConnectionPtr& connection, const std::string& error) const;
    void ReportException(const TWebSocketConnectionPtr& connection, const std::exception& e) const;
    void ReportDisconnect(const TWebSocketConnectionPtr& connection, int code) const;

private:
    TWebSocketServer& server_;
};

}  // namespace sorvane
