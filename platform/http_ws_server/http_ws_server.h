#pragma once
// The web console's server component: HTTP and WebSocket on one TCP port.
//
// Threads: two threads share one io_context for all socket I/O; request
// handlers run on a pool of 32 of their own, so a slow handler (a database
// wait, a password hash) holds up neither other requests nor any socket.
// WebSocket events are handed to the queue the owner gives (the main thread's
// in the program) and run there one at a time. This differs from the client
// channel's server (platform/websocket_server), which runs each connection's
// events on the I/O thread that serves it: its clients are many and their
// events short, whereas browsers are few, their requests may block, and their
// events must not overlap. Both servers share their listener
// (platform/tcp_listener.h) and the waits with which they end their
// connections (platform/closing_waits.h).
//
// Limits: request headers over 64 KiB are refused with 431, bodies over 1 MiB
// with 413, both before any handler runs; a WebSocket message over 64 KiB
// closes its connection. A request with more than 1,000 form fields (body and
// query together) is refused with 413 before its fields are decoded, so that
// a request never costs more than a small multiple of its size. A WebSocket
// stops reading while its messages wait for their events in the numbers
// TInboundBudget allows, so a browser that floods the server is held to the
// pace at which its events run. What waits to go out to a browser counts at
// its real cost, a fixed cost per text on top of its bytes (see
// OutgoingQueue): a link whose waiting texts would cost more than 4 MiB does
// not read and is closed. States (the alarm table) do not count: a newer one
// takes the place of one that waits, so a browser that reads gets every
// table, whatever its size, and one that does not holds at most two. Nor does
// a browser pile up updates of one place (the client count, one message's
// counters): it holds the newest of each. What all browsers and desktop
// clients together hold is bounded too (TUnsentBudget): past it the links
// holding the most are closed as at their own limit. So is what their
// unfinished input holds, requests whose head or body is still arriving and
// WebSocket messages not yet whole (TInputBudget): past it those holding the
// most end as at their own limits, a request with 431 while its head arrives
// or 413 once its body does, a WebSocket with 1009.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http_ws_server/http_request_info.h"
#include "platform/http_ws_server/http_session.h"
#include "platform/log_kind.h"

namespace sorvane {

// One browser WebSocket as its events describe it.
struct TWSConnectionInfo {
    std::string Guid;  // a fresh identifier per connection
    std::string PeerIP;
    std::string Protocol;      // the negotiated subprotocol; none is ever chosen
    std::string ResourceName;  // the path of the handshake request
};

class TServerCore;
class TWebSocketLink;
class TEventDispatcher;
class TMainThreadQueue;

class THTTPWSServer {
public:
    static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
    static constexpr std::size_t kMaxWebSocketMessageBytes = 64 * 1024;
    static constexpr std::size_t kMaxFormFields = 1000;
    static constexpr std::size_t kMaxQueuedCost = 4 * 1024 * 1024;
    static constexpr const char* kSessionCookie = "IDHTTPSESSIONID";

    // WebSocket events run on the queue, which must outlive the server.
    explicit THTTPWSServer(TMainThreadQueue& events);
    ~THTTPWSServer();  // deactivates first

    THTTPWSServer(const THTTPWSServer&) = delete;
    THTTPWSServer& operator=(const THTTPWSServer&) = delete;

    // Settings; made before the activation.
    int Port = 80;  // 0: the system picks a free port
    bool SessionState = false;
    bool AutoStartSession = false;
    // Switches kept for the owner; nothing here acts on them: the component has
    // no authentication, watchdog or heartbeat of its own, and a closed
    // connection is never reported as an exception.
    bool AuthenticationEnabled = false;
    bool AuthenticationSessionEnabled = false;
    bool RaiseDisconnectExceptions = true;
    bool WatchDogEnabled = false;
    bool HeartBeatEnabled = false;
    // When set, a WebSocket handshake that a browser marks as sent by a page
    // of another site (IsMarkedCrossSite: its Sec-Fetch-Site, or without that
    // an Origin that names another host or port than its Host) is answered
    // 403 and reported through OnHandshakeRefused. One without either header
    // comes from no browser and is accepted.
    bool RefuseForeignOriginWebSockets = false;

    // Listens on every IPv4 address of Port; throws std::system_error with
    // the system's message when the port cannot be bound. Deactivation stops
    // listening, closes every connection and returns once no request handler
    // runs any more.
    void SetActive(bool active);
    bool Active() const;
    // The port listened on while active, else 0.
    int BoundPort() const;

    // Sends the text as one text message to every open WebSocket. Any thread.
    void Broadcast(const std::string& text);
    // The same for a text that holds the page's whole state: a later one takes
    // the place of one that still waits for a browser. Called from one thread,
    // so that a later call is the newer state.
    void BroadcastState(const std::string& text);
    // The same for a text that replaces the content of one place on the page,
    // named by `place`: it takes the place of one for the same place that
    // still waits for a browser and goes behind everything sent before it.
    void BroadcastPlace(const std::string& text, const std::string& place);
    // Closes every open WebSocket.
    void DisconnectAll();
    // From here on no WebSocket event runs: those still queued are dropped,
    // and it returns once one that runs now has finished. An owner whose
    // handlers use its own fields calls it before those fields go. Not from
    // inside an event.
    void StopEvents();
    // The number of open WebSockets.
    std::size_t WebSocketCount() const;

    THTTPSessionList& Sessions() { return sessions_; }

    // Request events, on the handler threads. GET, POST and HEAD go to
    // OnCommandGet, every other method to OnCommandOther. An exception out of
    // a handler answers 500 with its message.
    std::function<void(TRequestInfo&, TResponseInfo&)> OnCommandGet;
    std::function<void(TRequestInfo&, TResponseInfo&)> OnCommandOther;

    // WebSocket events, run one at a time by the dispatcher. An exception out
    // of one of them is reported through OnException.
    std::function<void(const TWSConnectionInfo&)> OnConnect;
    std::function<void(const TWSConnectionInfo&, int code)> OnDisconnect;
    std::function<void(const TWSConnectionInfo&, const std::string& error)> OnError;
    std::function<void(const TWSConnectionInfo&, const std::string& message)> OnException;
    std::function<void(const TWSConnectionInfo&, const std::string& text)> OnMessage;
    std::function<void(const TWSConnectionInfo&, std::size_t size)> OnBinary;
    // A handshake refused for its origin; the connection info has no Guid,
    // since no WebSocket was opened.
    std::function<void(const TWSConnectionInfo&, const std::string& origin, const std::string& host)>
        OnHandshakeRefused;

    // The component's own notices (a refused request, a failed accept), on
    // whichever of its threads noticed. Notice hands one to OnLog and swallows
    // what OnLog throws.
    std::function<void(const std::string& line)> OnLog;
    void Notice(const std::string& line);
    // A notice that a peer without a password caused (a refused request),
    // with its kind, so that the log can limit such lines in rate. Goes to
    // OnPeerLog, or to OnLog when that is not set.
    std::function<void(const TLogKind& kind, const std::string& line)> OnPeerLog;
    void PeerNotice(const TLogKind& kind, const std::string& line);

private:
    friend class TServerCore;
    friend class THTTPConnection;
    friend class TWebSocketLink;

    // Hands a WebSocket event to the dispatcher; an exception out of it is
    // reported through OnException.
    void post_event(const TWSConnectionInfo& info, std::function<void(THTTPWSServer&, const TWSConnectionInfo&)> event);
    // Lets the link read again once its waiting events are within bounds; a
    // link that has gone in the meantime is left alone.
    void resume_reading(const TWebSocketLink* link);
    void report_exception(const TWSConnectionInfo& info, const std::string& message);

    THTTPSessionList sessions_;
    std::unique_ptr<TEventDispatcher> dispatcher_;
    mutable std::mutex core_mutex_;
    std::shared_ptr<TServerCore> core_;
};

}  // namespace sorvane
