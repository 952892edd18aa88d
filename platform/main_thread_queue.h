#pragma once
// Work that other threads hand to the main thread, run there one piece at a
// time in the order posted. Once closed, posts are dropped. The program's
// service host owns the one that its main thread runs and hands it to the
// service module; tests run one on a thread of their own.
#include <functional>

#include "platform/closable_queue.h"

namespace sorvane {

class TMainThreadQueue {
public:
    using Work = std::function<void()>;

    // False when the queue is closed and the work was dropped.
    bool Post(Work work) { return work_.Push(std::move(work)); }
    // Runs posted work until Close(); returns once what was queued before has run.
    void RunUntilClosed();
    // Runs what is queued now without waiting; returns the number run.
    std::size_t RunPending();
    void Close() { work_.Close(); }
    // True while the calling thread runs this queue's work (for debug checks).
    bool RunsHere() const;

private:
    TClosableQueue<Work> work_;
};

}  // namespace sorvane
