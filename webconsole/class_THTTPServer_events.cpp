// The console server's events other than the request handler.

#include <cassert>

#include "platform/log_excerpt.h"
#include "webconsole/class_THTTPServer.h"

namespace sorvane {
namespace {

// What any browser can make us log without a login: the page's WebSocket
// needs none.
const TLogKind kDisconnectLine{"Disconnect:["};
// Each kind carries exactly the prefix of the line it tags, and the events below hand that kind
// and line to write_peer_log together.
const TLogKind kErrorLine{"Error:["};
const TLogKind kExceptionLine{"Exception:["};
const TLogKind kMessageLine{"Message:["};
const TLogKind kBinaryLine{"Binary Size:["};
const TLogKind kConnectRefusedLine{"Connect refused:["};

}  // namespace

// Only logs the URI, and only above debug level 2; the response is left untouched.
void THTTPWSServerThread::WSServerCommandOther(TRequestInfo& ARequestInfo, TResponseInfo&) {
    if (Fdebuglevel > 2) write_log("CommandOther:[" + log_excerpt(ARequestInfo.URI) + "]");
}

// A connection to the root path asks for the full-table broadcast, which is merged with other
// requests until the next refresh pass. Any other resource name sends an empty JSON object to
// every connected client.
void THTTPWSServerThread::WSServerConnect(const TWSConnectionInfo& Connection) {
    assert(FEvents.RunsHere());
    if (Fdebuglevel > 2)
        write_log("Connect:[" + Connection.PeerIP + "][" + log_excerpt(Connection.Protocol) + "][" +
                  log_excerpt(Connection.ResourceName) + "]");
    if (Connection.ResourceName == "/")
        send_alarm_data_ws_complete();
    else
        FWSServer->Broadcast("{}");
}

void THTTPWSServerThread::WSServerDisconnect(const TWSConnectionInfo&, int Code) {
    assert(FEvents.RunsHere());
    // Only the close code is logged; the peer's address is not written for a disconnect.
    write_peer_log(kDisconnectLine, "Disconnect:[" + std::to_string(Code) + "]");
}

void THTTPWSServerThread::WSServerError(const TWSConnectionInfo&, const std::string& Error) {
    assert(FEvents.RunsHere());
    write_peer_log(kErrorLine, "Error:[" + Error + "]");
}

void THTTPWSServerThread::WSServerException(const TWSConnectionInfo&, const std::string& Message) {
    assert(FEvents.RunsHere());
    write_peer_log(kExceptionLine, "Exception:[" + Message + "]");
}

void THTTPWSServerThread::WSServerMessage(const TWSConnectionInfo&, const std::string& Text) {
    assert(FEvents.RunsHere());
    // The text is shortened with log_excerpt, whereas the error and exception texts above are
    // written whole.
    write_peer_log(kMessageLine, "Message:[" + log_excerpt(Text) + "]");
}

void THTTPWSServerThread::WSServerBinary(const TWSConnectionInfo&, std::size_t Size) {
    assert(FEvents.RunsHere());
    write_peer_log(kBinaryLine, "Binary Size:[" + std::to_string(Size) + "]");
}

void THTTPWSServerThread::WSServerHandshakeRefused(const TWSConnectionInfo& Connection, const std::string& Origin,
                                                   const std::string& Host) {
    assert(FEvents.RunsHere());
    // The peer's address is written whole; the origin and host, which the peer supplies, are
    // excerpted.
    write_peer_log(kConnectRefusedLine, "Connect refused:[" + Connection.PeerIP + "][" + log_excerpt(Origin) + "][" +
                                            log_excerpt(Host) + "]");
}

}  // namespace sorvane
