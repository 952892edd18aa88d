#pragma once
// One open WebSocket connection, whatever its protocol: identifier, time
// stamps, the ordered send queue and the course of its events. The protocol
// classes derived from it do the reading, writing and closing.
//
// Everything marked "own thread" runs on the connection's thread of the pool,
// so the events of one connection never run at the same time; the public
// operations may be called from any thread.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/outgoing_queue.h"
#include "platform/peer_takes_data.h"
#include "platform/websocket_server/closable.h"
#include "platform/websocket_server/io_pool.h"
#include "platform/websocket_server/server_context.h"
#include "platform/websocket_server/websocket_server.h"

namespace sorvane {

// Every connection lives on one thread of the pool.
using ConnectionExecutor = IoPool::Executor;

// Close codes of RFC 6455, used for both protocols in the disconnect event.
using CloseCode = boost::beast::websocket::close_code;

class Session : public TWebSocketConnection,
                public Closable,
                public PoolTask,
                public std::enable_shared_from_this<Session> {
public:
    Session(ServerContext& context, ConnectionExecutor executor, std::string ip);
    ~Session() override;

    const std::string& Guid() const override { return guid_; }
    const std::string& IP() const override { return ip_; }
    TDateTime LastPing() const override { return last_ping_.load(); }
    TDateTime LastPong() const override { return last_pong_.load(); }
    void SetLastPing(TDateTime value) override { last_ping_.store(value); }
    void SetLastPong(TDateTime value) override { last_pong_.store(value); }

    void WriteData(const std::string& text) override;
    void WriteData(std::shared_ptr<const std::string> text) override;
    using TWebSocketConnection::WriteState;
    bool WriteState(std::shared_ptr<const std::string> text, std::uint64_t version, TStateWrittenPtr written) override;
    void Close() override;

    void CloseForShutdown() override;
    void HardClose() override;

    // What its queue holds, for the process's budget.
    std::size_t Held() const;
    // Its peer takes what is sent to it (see PeerTakesData): it reads, and
    // the process's budget does not close it.
    bool Reads() const { return PeerTakesData(socket_handle_); }
    // Closes it as a client that does not read, with the line of its own
    // limit, because all peers together hold `held_by_all`, past `limit`.
    void CloseNotReading(std::size_t held_by_all, std::size_t limit);

    // What its unfinished input holds, for the process's budget of it.
    std::size_t InputHeld() const { return input_held_.load(std::memory_order_relaxed); }
    // How long ago its unfinished input began; only meaningful while it holds some.
    std::chrono::milliseconds InputAge() const;
    // Closes it as at its own limit for one message, because what all peers
    // hold unfinished is past the process's bound. Its charge goes back at
    // once, so that the close round judges by the total; its buffers follow
    // on its own thread.
    void CloseInputOverBudget();

    // False once the connection is closed for writing.
    bool IsOpen() const;
    // The protocol's own ping, where it has one.
    void SendPing();

    // Own thread: texts are waiting and no write is under way.
    void RunOnPoolThread() override { WriteNext(); }

protected:
    // own thread: the handshake is done. Counts the connection, raises its connect
    // event and starts reading; false when it was closed instead.
    bool Open();
    // own thread: a whole text message has arrived.
    void Deliver(std::string&& text);
    // own thread: reports the error (a handler that threw, a peer that broke
    // the protocol or sent too much) and closes the connection.
    void FailConnection(const std::string& error, CloseCode code);
    // own thread: reading has ended; `code` is the close code the peer sent, or abnormal.
    void Ended(CloseCode code, const boost::system::error_code& error);
    // own thread: the peer has begun the closing handshake. Nothing more is
    // read; what waits is dropped, and the protocol's close answers it.
    void ClosedByPeer();
    // own thread: a close that waits on the peer ends the socket after `delay`
    // at the latest, whatever it is waiting for.
    void CloseSocketAfter(std::chrono::milliseconds delay);
    // own thread: a write has completed.
    void Written(const boost::system::error_code& error);
    // own thread, after each read: bytes came and a message has begun but not
    // ended, or no message is under way. A begun message that gets no byte
    // for the limit's time closes its connection.
    void MessageUnfinished();
    void MessageDone();
    // own thread: what the unfinished input holds now, its buffers as
    // allocated, charged to the process's budget; 0 when nothing is
    // unfinished. More than before means the buffers moved to larger ones.
    // Closes peers when the charge takes the budget past its limit.
    void HoldInput(std::size_t cost);
    // own thread, or the destructor: the input buffers, `freed` bytes of
    // them, are gone with the input they held; nothing is charged any more
    // and the memory goes back.
    void InputReleased(std::size_t freed);
    // own thread: refuses a message over the limit and closes the connection.
    // Also while a read is under way: it leaves the read buffers as they are.
    void RefuseTooBig();

    bool Finished() const { return finished_; }
    // In the protocol's constructor: the descriptor of its socket, for Reads().
    void KnowSocket(int handle) { socket_handle_ = handle; }
    ServerContext& Context() { return context_; }

    // The protocol's half, all on the connection's own thread.
    virtual void StartReading() = 0;
    virtual void StartWrite(const SharedText& text) = 0;
    virtual void CloseGracefully(CloseCode code) = 0;
    virtual void CloseSocket() = 0;
    virtual void Ping() = 0;

private:
    enum class CloseMode { graceful, hard };
    void PostShut(CloseCode code, CloseMode mode);
    void Shut(CloseCode code, CloseMode mode);
    void Finish(CloseCode code);
    void WriteNext();
    // A state's write has completed: its owner is told with the others of
    // this thread, soon, and before this connection's disconnect event.
    void StateWritten(TStateWrittenPtr written);
    // Tells this thread's batch once the handlers ready now have run, again
    // and again while owners would wait, at the most `kMostDeferrals` times.
    static void PostTellWrittenStates(const ConnectionExecutor& executor, int deferred);
    static bool TellWrittenStates(bool may_wait);
    // Starts the writer, or closes a client over the limit, as the queue answered.
    void Pushed(OutgoingQueue::Push push, std::size_t waiting, std::size_t cost);
    void StopWriting();
    std::string NotReadingLine(std::size_t waiting, std::size_t more, std::size_t limit) const;
    struct UnfinishedWatch;
    void WatchUnfinished();

    ServerContext& context_;
    ConnectionExecutor executor_;
    const std::string guid_;
    const std::string ip_;
    std::atomic<TDateTime> last_ping_{0};
    std::atomic<TDateTime> last_pong_{0};

    mutable std::mutex mutex_;
    bool writable_ = true;  // guarded by mutex_
    // Set once, before the connection is shared; beside the flag, where it takes no room of its own.
    int socket_handle_ = -1;
    OutgoingQueue queue_;  // guarded by mutex_
    // Guarded by mutex_: who is told when the write of the state that waits
    // unstarted completes; replaced together with that state.
    TStateWrittenPtr unstarted_written_;

    // on its own thread only
    bool OnOwnThread() const { return executor_.running_in_this_thread(); }
    bool counted_ = false;
    bool finished_ = false;
    bool closing_ = false;
    // Written on its own thread, read by a close round of the budget on any:
    // when its unfinished input began, in milliseconds of the steady clock
    // modulo 2^32 (ages are differences), and what that input holds. The
    // first fills the padding behind the flags; together they add 8 bytes
    // to every connection.
    std::atomic<std::uint32_t> input_began_ms_{0};
    std::atomic<std::size_t> input_held_{0};
    // Who is told when the write under way completes, when it is a state's.
    TStateWrittenPtr writing_state_;
    // Only while a message is under way, so that an idle connection keeps no timer.
    std::unique_ptr<UnfinishedWatch> unfinished_;
};

// A disconnect in the ordinary course of things (the peer went away, the
// socket was closed by us), as opposed to a fault worth reporting.
bool IsOrdinaryDisconnect(const boost::system::error_code& error);

}  // namespace sorvane
