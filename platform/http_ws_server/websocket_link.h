#pragma once
// One browser WebSocket: its handshake, the read loop that hands frames to the
// server's events (pausing while too many of them wait, see TInboundBudget),
// and a queue of outgoing texts written one after the other.
//
// A message is read in parts, so that what it holds while unfinished is
// counted in the process's TInputBudget as it grows; past that bound the link
// ends as for a message over its limit (close code 1009), and a finished or
// dropped message leaves no capacity behind.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/early_bytes_stream.h"
#include "platform/http_ws_server/held_input.h"
#include "platform/http_ws_server/http_ws_server.h"
#include "platform/http_ws_server/inbound_budget.h"
#include "platform/http_ws_server/request_processing.h"
#include "platform/outgoing_queue.h"
#include "platform/peer_takes_data.h"

namespace sorvane {

class TServerCore;

class TWebSocketLink : public std::enable_shared_from_this<TWebSocketLink> {
public:
    TWebSocketLink(TServerCore& core, boost::beast::tcp_stream&& stream, std::string remote_ip);

    // Answers the upgrade; the link then reads first the bytes that came in behind the request.
    void Accept(THttpRequest request, std::string early_bytes);
    // Queues the text; any thread.
    void Send(std::shared_ptr<const std::string> text);
    // Queues a text that holds the page's whole state; it takes the place of
    // an older one that still waits, and one older than a state already taken
    // is dropped. Any thread.
    void SendState(std::shared_ptr<const std::string> text, std::uint64_t version);
    // Queues a text that replaces the content of one place on the page; it
    // takes the place of one for the same place that still waits. Any thread.
    void SendPlace(std::shared_ptr<const std::string> text, const std::string& place);
    // What its queue holds, for the process's budget; any thread.
    std::size_t Held();
    // Its browser takes what is sent to it (see PeerTakesData): it reads, and
    // the process's budget does not close it. Any thread.
    bool Reads() const { return PeerTakesData(socket_handle_); }
    // Ends the link as one that does not read, as at its own limit; any thread.
    void CloseNotReading();
    // Starts the closing handshake with that code; any thread.
    void Close(boost::beast::websocket::close_code code);
    // Ends the socket without a handshake; any thread. The read loop reports the end.
    void CloseNow();
    // Reads again after a pause for waiting events; any thread. Does nothing
    // unless the link is paused.
    void ResumeReading();
    // After the I/O threads have stopped: reports the end and drops the socket.
    void Abandon();
    // For the process's budget of unfinished input; any thread.
    THeldInput::Look HeldInput() const { return held_input_.Now(); }
    // Ends the link as for a message over its limit, when the message that
    // `input` names is still unfinished, and gives back what it held; any thread.
    void CloseOverInputBudget(THeldInput::InputId input);

private:
    void on_accept(boost::system::error_code ec);
    void do_read();
    void on_read(boost::system::error_code ec);
    void on_message();
    void count_input();
    void free_input();
    void end_over_input_budget();
    void post_inbound_event(std::size_t bytes, std::function<void(THTTPWSServer&, const TWSConnectionInfo&)> event);
    void resume_paused_read();
    // Adds the text as `add` says and starts the writer or ends the link as
    // the queue answers.
    void queue(const std::function<OutgoingQueue::Push(OutgoingQueue&)>& add);
    void write_next();
    void on_write(boost::system::error_code ec);
    void discard_queued(bool for_good);
    void end_at_once();
    void finish(boost::system::error_code ec);
    void post_event(std::function<void(THTTPWSServer&, const TWSConnectionInfo&)> event);

    TServerCore& core_;
    boost::beast::websocket::stream<EarlyBytesStream<boost::beast::tcp_stream>> ws_;
    boost::beast::flat_buffer buffer_;  // the message under way; on the strand
    THeldInput held_input_;
    bool over_input_budget_ = false;  // on the strand
    // Senders queue on their own threads, so that a broadcast to many links
    // that are slow to be served leaves nothing behind but the queued texts,
    // counted at their cost; the strand only writes.
    std::mutex outgoing_mutex_;
    OutgoingQueue outgoing_;    // guarded by outgoing_mutex_
    bool taking_texts_ = true;  // guarded by outgoing_mutex_; false once closing or closed
    // Set once, before the link is shared; beside the flag, where it takes no room of its own.
    int socket_handle_ = -1;
    SharedText writing_;            // on the strand: the text under way, kept alive for the write
    bool write_under_way_ = false;  // on the strand
    // Shared with the events in flight, which release it wherever they run.
    std::shared_ptr<TInboundBudget> inbound_ = std::make_shared<TInboundBudget>();
    bool read_paused_ = false;
    bool open_ = false;
    bool closing_ = false;
    bool finished_ = false;
    TWSConnectionInfo info_;
    // A home page lives on its socket and makes no requests, so while the
    // socket is open its logged-in session must not time out.
    THTTPSessionHold session_hold_;
};

}  // namespace sorvane
