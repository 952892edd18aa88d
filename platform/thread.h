#pragma once
// A worker's thread. The OS thread is made in the constructor (so a thread
// that cannot be created raises there), but the body only runs after Start().
// Owners end a worker with Terminate(), WaitFor(), then destroy it.
//
// A worker holds its TThread as its last member. Members are destroyed in
// reverse order, so destroying the worker ends and joins the body first,
// while every member the body uses is still whole, whether or not the owner
// has waited for it. A worker's own destruction step (freeing what its body
// used) is handed to the TThread as well, which runs it after the join; a
// destructor body of the worker would run before it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sorvane {

class TThread {
public:
    // Execute is the body, DoTerminate the end step that follows it on the
    // thread (also after Execute raised; what they raise is dropped: the
    // workers catch and log their own errors). Destroy runs on the destroying
    // thread once the thread has ended; the body never runs when Start()
    // was never called, Destroy always does.
    explicit TThread(std::function<void()> Execute, std::function<void()> DoTerminate = {},
                     std::function<void()> Destroy = {});
    ~TThread();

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
    // True on the worker's own thread (for debug checks of what runs there only).
    bool OnOwnThread() const { return std::this_thread::get_id() == id_; }

private:
    enum class Gate { closed, run, cancel };
    bool Started() const;
    void run();
    void release_unstarted();

    std::function<void()> execute_;
    std::function<void()> do_terminate_;
    std::function<void()> destroy_;
    mutable std::mutex gate_mutex_;
    std::condition_variable gate_cv_;
    Gate gate_ = Gate::closed;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::mutex join_mutex_;
    std::thread thread_;
    std::thread::id id_;  // set before the body can run, never changed after
};

}  // namespace sorvane
