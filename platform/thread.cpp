/*
 * The OS thread starts at once but waits at a gate until Start opens it or WaitFor cancels it. The
 * body and end step run only if it opens. The destructor terminates, joins, then runs the destroy
 * step.
 */
#include "platform/thread.h"

#include <utility>

namespace sorvane {

TThread::TThread(std::function<void()> Execute, std::function<void()> DoTerminate, std::function<void()> Destroy)
    : execute_(std::move(Execute)),
      do_terminate_(std::move(DoTerminate)),
      destroy_(std::move(Destroy)),
      thread_([this] { run(); }),
      id_(thread_.get_id()) {}

TThread::~TThread() {
    Terminate();
    WaitFor();
    try {
        if (destroy_) destroy_();
    } catch (...) {
        // A destructor cannot pass it on; the worker's step logs its own errors.
    }
}

bool TThread::Started() const {
    std::lock_guard lock(gate_mutex_);
    return gate_ == Gate::run;
}

void TThread::Start() {
    {
        std::lock_guard lock(gate_mutex_);
        // Only a closed gate opens: once cancelled, a later Start does nothing.
        if (gate_ != Gate::closed) return;
        gate_ = Gate::run;
    }
    gate_cv_.notify_all();
}

void TThread::Terminate() { terminated_.store(true, std::memory_order_release); }

void TThread::release_unstarted() {
    {
        std::lock_guard lock(gate_mutex_);
        if (gate_ != Gate::closed) return;
        gate_ = Gate::cancel;
    }
    gate_cv_.notify_all();
}

void TThread::WaitFor() {
    // An unstarted thread would wait at the gate forever, so it is cancelled to let the join
    // return.
    if (!Started()) release_unstarted();
    std::lock_guard lock(join_mutex_);
    // join_mutex_ keeps two waiters from joining at once; the worker's own thread skips the join,
    // since joining itself would throw.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::run() {
    {
        std::unique_lock lock(gate_mutex_);
        // The predicate covers spurious wakeups and a notify that came before the wait.
        gate_cv_.wait(lock, [this] { return gate_ != Gate::closed; });
        if (gate_ == Gate::cancel) {
            finished_.store(true, std::memory_order_release);
            return;
        }
    }
    try {
        if (execute_) execute_();
    } catch (...) {
    }
    try {
        if (do_terminate_) do_terminate_();
    } catch (...) {
    }
    finished_.store(true, std::memory_order_release);
}

}  // namespace sorvane
