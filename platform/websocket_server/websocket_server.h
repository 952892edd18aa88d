#pragma once
// The client channel's WebSocket server: RFC 6455 (through Boost.Beast) and
// the older Hixie-76 handshake and framing, text frames only, no TLS, no
// compression, no authentication. Connection events run on pool threads, the
// events of one connection never at the same time.
//
// Threads: 32 pool threads, each running an io_context of its own; every
// connection is bound to one of them for its whole life, and its reads,
// writes and events (connect, message, disconnect) all run there, so they need
// no strand. A heartbeat thread walks the connections every interval; opening
// and closing (with the start-up and shut-down events) run on the caller's
// thread. This differs from the console's server (platform/http_ws_server)
// because the clients differ: desktop clients are many, mostly idle, each
// event's work is short bookkeeping, and every change is written to all of
// them, which costs each pool thread one wake-up for its share of the
// connections; browsers are few, their requests may wait long (a database, a
// password hash), and their WebSocket events must run one at a time on the
// main thread. Both servers share their listener (platform/tcp_listener.h)
// and the waits with which they end their connections
// (platform/closing_waits.h).
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "platform/log_kind.h"

namespace sorvane {

class TWebSocketConnection;
using TWebSocketConnectionPtr = std::shared_ptr<TWebSocketConnection>;

// What the owner of a state (see WriteState) hears once that state's write to
// a connection has completed, all of it handed to the socket. It runs on the
// connections' pool thread, once for all of that thread's connections whose
// writes of the state completed meanwhile, and before the disconnect event of
// any of them. A state that a newer one replaced before its write began, or
// whose write failed or was cut by a close, is never told of.
//
// While the thread has other connections to serve, it tells with `may_wait`
// false: an owner that would have to wait (for a lock that another thread
// holds) may answer false instead, and is told the same connections again a
// moment later, so that a send to all keeps every connection thread writing.
// Its count is its own, so that each connection holds it in one pointer:
// tens of thousands of idle connections keep one such pointer or two each.
class TStateWritten : public boost::intrusive_ref_counter<TStateWritten> {
public:
    virtual ~TStateWritten() = default;
    virtual bool Written(const std::vector<TWebSocketConnectionPtr>& connections, bool may_wait) const = 0;
};
using TStateWrittenPtr = boost::intrusive_ptr<const TStateWritten>;

class TWebSocketConnection {
public:
    virtual ~TWebSocketConnection() = default;

    // A fresh GUID of 32 upper-case hexadecimal digits.
    virtual const std::string& Guid() const = 0;
    // The peer's address as text.
    virtual const std::string& IP() const = 0;

    virtual TDateTime LastPing() const = 0;
    virtual TDateTime LastPong() const = 0;
    virtual void SetLastPing(TDateTime value) = 0;
    virtual void SetLastPong(TDateTime value) = 0;

    // Queues the text as one whole text frame; safe from any thread, the frames
    // of concurrent writes never interleave. Throws std::runtime_error when the
    // connection is closed, and when it refuses the text: the texts waiting for
    // a client that does not read would cost more than 4 MiB, counted with a
    // fixed cost per text on top of its bytes (it is closed then).
    virtual void WriteData(const std::string& text) = 0;
    // The same for a text shared by many connections (one copy for all).
    virtual void WriteData(std::shared_ptr<const std::string> text) = 0;
    // Queues a text that holds the whole state the client needs (the message
    // list), shared by many connections; a higher version is newer. While one
    // still waits unstarted, a newer one takes its place, so a client that
    // falls behind gets the newest state instead of every one in between;
    // states are never refused for their size. False, and nothing queued, when
    // the connection has already taken a newer version. Throws as WriteData
    // when the connection is closed. `written`, when given, is told once this
    // state's write has completed.
    virtual bool WriteState(std::shared_ptr<const std::string> text, std::uint64_t version,
                            TStateWrittenPtr written) = 0;
    bool WriteState(std::shared_ptr<const std::string> text, std::uint64_t version) {
        return WriteState(std::move(text), version, nullptr);
    }

    virtual void Close() = 0;
};

class TWebSocketServer {
public:
    TWebSocketServer();
    ~TWebSocketServer();  // closes the server when it is open

    TWebSocketServer(const TWebSocketServer&) = delete;
    TWebSocketServer& operator=(const TWebSocketServer&) = delete;

    void SetPort(int port);
    int Port() const;
    // 30 seconds unless a test shortens it.
    void SetHeartBeatInterval(std::chrono::milliseconds interval);
    // How long a begun message may wait for its next byte before its
    // connection is closed: 30 seconds unless a test shortens it. Set it
    // before opening.
    void SetUnfinishedMessageTimeout(std::chrono::milliseconds timeout);

    // Opening listens on every address of the port and raises OnStartup on the
    // calling thread; it throws std::system_error (with the system's message)
    // when the port cannot be opened. Closing ends every connection (each gets
    // its OnDisconnect), raises OnShutdown on the calling thread, and returns
    // once no event runs any more: within about two seconds however many
    // clients are connected, plus whatever an event that runs then still takes.
    // Every connection is released by then, except one a caller still holds.
    void SetActive(bool active);
    bool Active() const;

    // The open connections. A connection is counted from just before its
    // OnConnect until just before its OnDisconnect, so that event sees the
    // number that remain.
    int Count() const;
    // The connection at a position of the list, or nullptr when the position
    // is out of range by now. Positions shift as connections close.
    TWebSocketConnectionPtr Item(int index) const;
    // The open connections at this moment, in the order they connected; a
    // pass over them misses none that stays. One that closes meanwhile stays
    // in the copy and refuses every write.
    std::vector<TWebSocketConnectionPtr> Connections() const;
    // False when no open connection has that identifier.
    bool WriteData(const std::string& guid, const std::string& text);

    // Events; set them before opening.
    std::function<void()> OnStartup;
    std::function<void()> OnShutdown;
    std::function<void(const TWebSocketConnectionPtr&)> OnConnect;
    std::function<void(const TWebSocketConnectionPtr&, const std::string& text)> OnMessage;
    std::function<void(const TWebSocketConnectionPtr&, int code)> OnDisconnect;
    // An exception out of OnConnect or OnMessage, or a protocol error, is
    // reported here and closes that connection.
    std::function<void(const TWebSocketConnectionPtr&, const std::string& error)> OnError;
    // A failure of the component's own work on a connection (a failed write of
    // a heartbeat, say) is reported here and closes that connection.
    std::function<void(const TWebSocketConnectionPtr&, const std::exception& e)> OnException;
    // Runs every heartbeat interval for every open connection in turn, on the
    // heartbeat thread; Handled true keeps the component from sending its own
    // ping frame.
    std::function<void(const TWebSocketConnectionPtr&, bool& handled)> OnBeforeHeartBeat;
    // The component's own notices, such as a client closed for not reading.
    std::function<void(const std::string& line)> OnLog;
    // A notice that a client caused before any login could be asked of it (a
    // client closed for not reading), with its kind, so that the log can limit
    // such lines in rate; without it they go to OnLog.
    std::function<void(const TLogKind& kind, const std::string& line)> OnPeerLog;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane
