/*
 * Runs posted work on whichever thread calls a run method, marking that thread in a thread-local
 * pointer meanwhile so RunsHere can tell.
 */
#include "platform/main_thread_queue.h"

namespace sorvane {
namespace {

thread_local const TMainThreadQueue* running_queue = nullptr;

// Marks the calling thread as the queue's runner for its lifetime.
class RunnerMark {
public:
    // Keeping the previous mark lets a run nested in another restore the outer mark on exit.
    explicit RunnerMark(const TMainThreadQueue* queue) : previous_(running_queue) { running_queue = queue; }
    ~RunnerMark() { running_queue = previous_; }
    RunnerMark(const RunnerMark&) = delete;
    RunnerMark& operator=(const RunnerMark&) = delete;

private:
    const TMainThreadQueue* previous_;
};

}  // namespace

bool TMainThreadQueue::RunsHere() const { return running_queue == this; }

void TMainThreadQueue::RunUntilClosed() {
    RunnerMark mark(this);
    while (std::optional<Work> work = work_.Pop()) (*work)();
}

std::size_t TMainThreadQueue::RunPending() {
    RunnerMark mark(this);
    // The batch is taken once, so work posted while it runs waits for a later call.
    std::deque<Work> batch = work_.TakeAll();
    for (auto& work : batch) work();
    return batch.size();
}

}  // namespace sorvane
