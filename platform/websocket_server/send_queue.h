#pragma once
// The texts waiting to go out on one connection, in order, with the number of
// bytes not yet written. The owner locks around every call.
//
// A replaceable text is a complete state (the message list): while one still
// waits unstarted, a newer one takes its place, so at most two of them wait
// (one being written, the newest behind it), however many come and however
// large they are. Every other text is kept and goes out; only those count
// against the limit, which stops a client that reads nothing.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/websocket_server/websocket_server.h"

namespace sorvane {

using SharedText = std::shared_ptr<const std::string>;

class SendQueue {
public:
    enum class Push { queued, start_writer, over_limit };
    // Over the limit the text is not queued: kept texts already waiting and
    // this one would exceed `max_kept` bytes, so the reader is too slow. A kept
    // text alone is never over the limit, whatever its size. (The limit is the
    // server's, passed in rather than held by each of thousands of queues.)
    Push Add(SharedText text, TWriteKind kind, std::size_t max_kept);

    // The next text for the writer, or null when the writer may stop.
    SharedText Next();
    // The writer's current text has gone out.
    void Written();

    // Drops everything; the connection is gone.
    void Clear();

    // Bytes of kept texts not yet written, the one being written included.
    std::size_t KeptUnsent() const { return kept_unsent_; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    SharedText& At(std::size_t position);

    std::size_t kept_unsent_ = 0;
    bool writing_ = false;
    bool current_replaceable_ = false;  // the text being written is a replaceable one
    // Two vectors instead of a deque: an idle connection keeps no block.
    std::vector<SharedText> waiting_;
    std::vector<SharedText> taken_;
    std::size_t taken_pos_ = 0;
    // Where the replaceable text that has not started yet stands, counted
    // through taken_ and then waiting_; kNone when there is none.
    std::size_t replaceable_pos_ = kNone;
};

}  // namespace sorvane
