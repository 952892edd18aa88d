/*
 * Each report goes through CallQuietly, which does nothing for an unset handler and swallows any
 * exception that the handler throws, so a reporting handler cannot stop the caller.
 */
#include "platform/websocket_server/server_context.h"

namespace sorvane {
namespace {

template <class Handler, class... Args>
void CallQuietly(const Handler& handler, Args&&... args) {
    if (!handler) return;
    try {
        handler(std::forward<Args>(args)...);
    } catch (...) {
    }
}

}  // namespace

void ServerContext::Log(const std::string& line) const { CallQuietly(server_.OnLog, line); }

// Without a peer handler the line goes to the plain log, and its kind is dropped.
void ServerContext::PeerLog(const TLogKind& kind, const std::string& line) const {
    if (server_.OnPeerLog)
        CallQuietly(server_.OnPeerLog, kind, line);
    else
        Log(line);
}

void ServerContext::ReportError(const TWebSocketConnectionPtr& connection, const std::string& error) const {
    CallQuietly(server_.OnError, connection, error);
}

void ServerContext::ReportException(const TWebSocketConnectionPtr& connection, const std::exception& e) const {
    CallQuietly(server_.OnException, connection, e);
}

void ServerContext::ReportDisconnect(const TWebSocketConnectionPtr& connection, int code) const {
    CallQuietly(server_.OnDisconnect, connection, code);
}

}  // namespace sorvane
