#pragma once
// Worker thread base: the OS thread is made in the constructor (so a thread
// that cannot be created raises there), but the body only runs after Start().
// Owners end a worker with Terminate(), WaitFor(), then destroy it.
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
};

}  // namespace sorvane
