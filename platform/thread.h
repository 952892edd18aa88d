#pragma once
// Worker thread base: the OS thread is made in the constructor (so a thread
// that cannot be created raises there), but the body only runs after Start().
// Owners end a worker with Terminate(), WaitFor(), then destroy it.
//
// Every subclass whose body uses its own members calls StopAndJoin() first in
// its destructor: by the time ~TThread runs, those members are gone. A debug
// build aborts in ~TThread when a started body has not been joined by then.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace sorvane {

class TThread {
public:
    explicit TThread(bool CreateSuspended);
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Lets the body run. Calling it twice does nothing.
    void Start();
    // Sets the flag that Execute polls; it does not interrupt anything.
    void Terminate();
    // Blocks until Execute and DoTerminate have returned. A thread that was
    // never started is released without running its body.
    void WaitFor();

    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    bool Started() const;
    // True on the worker's own thread (for debug checks of what runs there only).
    bool OnOwnThread() const { return std::this_thread::get_id() == id_; }
    // The exception that escaped Execute, if any.
    std::exception_ptr FatalException() const { return fatal_; }

    // Creates a worker and, unless CreateSuspended, starts it once it is whole.
    template <class T, class... Args>
    static std::unique_ptr<T> Create(bool CreateSuspended, Args&&... args) {
        auto thread = std::make_unique<T>(CreateSuspended, std::forward<Args>(args)...);
        if (!CreateSuspended) thread->Start();
        return thread;
    }

protected:
    virtual void Execute() = 0;
    // Runs on the thread after Execute returned (or raised).
    virtual void DoTerminate() {}
    // Terminate() and WaitFor(): the first step of every subclass destructor.
    void StopAndJoin();

private:
    enum class Gate { closed, run, cancel };
    void run();
    void release_unstarted();

    mutable std::mutex gate_mutex_;
    std::condition_variable gate_cv_;
    Gate gate_ = Gate::closed;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::exception_ptr fatal_;
    std::mutex join_mutex_;
    std::thread thread_;
    std::thread::id id_;  // set before the body can run, never changed after
};

}  // namespace sorvane
