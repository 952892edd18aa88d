#include "platform/thread.h"

#include <cassert>

namespace sorvane {

TThread::TThread(bool /*CreateSuspended*/) : thread_([this] { run(); }), id_(thread_.get_id()) {}

TThread::~TThread() {
    release_unstarted();
#ifndef NDEBUG
    {
        std::lock_guard lock(join_mutex_);
        assert(!(Started() && thread_.joinable()) && "a started TThread subclass must call StopAndJoin() in its destructor");
    }
#endif
    StopAndJoin();
}

void TThread::StopAndJoin() {
    Terminate();
    WaitFor();
}

bool TThread::Started() const {
    std::lock_guard lock(gate_mutex_);
    return gate_ == Gate::run;
}

void TThread::Start() {
    {
        std::lock_guard lock(gate_mutex_);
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
    if (!Started()) release_unstarted();
    std::lock_guard lock(join_mutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::run() {
    {
        std::unique_lock lock(gate_mutex_);
        gate_cv_.wait(lock, [this] { return gate_ != Gate::closed; });
        if (gate_ == Gate::cancel) {
            finished_.store(true, std::memory_order_release);
            return;
        }
    }
    try {
        Execute();
    } catch (...) {
        fatal_ = std::current_exception();
    }
    try {
        DoTerminate();
    } catch (...) {
        if (!fatal_) fatal_ = std::current_exception();
    }
    finished_.store(true, std::memory_order_release);
}

}  // namespace sorvane
