#pragma once
// The states whose writes have completed on one pool thread and whose owners
// have not been told yet. Told one connection at a time, a send to thousands
// of clients would have every pool thread take the owner's lock once per
// client, all of them competing for it; gathered here, each owner is told
// once for the batch of each thread.
//
// Threads: one batch per thread, used only by that thread, so it needs no
// lock. A connection tells the batch of its own thread before its disconnect
// event, so that no owner hears of a connection after that event.
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/websocket_server/websocket_server.h"

namespace sorvane {

class WrittenStates {
public:
    using Failed = std::function<void(const TWebSocketConnectionPtr& connection, const std::exception& e)>;

    // The batch of the calling thread.
    static WrittenStates& OfThisThread();

    // True when the batch was empty: the caller then has Tell run on this
    // thread once the handlers ready now have run.
    bool Add(TStateWrittenPtr owner, TWebSocketConnectionPtr connection);
    // Tells each owner its connections, in the order they were added; true
    // once the batch is empty. With `may_wait` false, an owner that would
    // wait keeps its connections here for the next Tell. An owner that throws
    // is handed to `failed` with the first of its connections; the others are
    // told all the same.
    bool Tell(const Failed& failed, bool may_wait);

private:
    struct Entry {
        TStateWrittenPtr owner;
        TWebSocketConnectionPtr connection;
    };
    std::vector<Entry> entries_;
};

}  // namespace sorvane
