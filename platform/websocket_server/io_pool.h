#pragma once
// The threads that serve the connections: one io_context per thread, and each
// connection bound to one of them for its whole life. The events of one
// connection therefore never run at the same time, without a strand; and a
// write handed over from another thread wakes only that connection's thread,
// instead of every idle thread of one shared pool competing for it.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvane {

// Work handed to a pool thread from outside, such as a connection with text to send.
class PoolTask {
public:
    virtual ~PoolTask() = default;
    virtual void RunOnPoolThread() = 0;
};

class IoPool {
public:
    using Executor = boost::asio::io_context::executor_type;

    explicit IoPool(int threads);
    ~IoPool();

    // Gives every io_context its reactor now, at the start: made on first use
    // instead, it would need descriptors of its own (epoll, eventfd, timerfd)
    // just when the process may have none left. Throws std::system_error when
    // they cannot be had; safe to call again.
    void Prepare();
    // Runs every thread; after a Stop() it may start again.
    void Start();
    // Ends the threads once the handlers they run now have returned; handlers
    // still queued stay queued.
    void Stop();
    // After Stop, on the calling thread: runs the handlers that are ready by
    // now (those of operations cancelled meanwhile included), so that what
    // they hold is released while the io_contexts still exist.
    void RunReadyHandlers();

    // The thread for a new connection. Consecutive connections share a
    // thread in runs that grow with the number already open, up to 64: a few
    // clients still spread over all threads, while a send to thousands, which
    // walks the connections in the order they came, wakes each thread once
    // for a run of them instead of once per connection.
    Executor Next(std::size_t open_connections = 0);

    // Runs the task on the thread of `executor`. Tasks handed over before that
    // thread has come round to them run together: a burst of writes to many
    // connections (a send to all) costs each thread one wake-up, not one per write.
    void Hand(const Executor& executor, std::shared_ptr<PoolTask> task);

private:
    struct Inbox {
        std::mutex mutex;
        std::vector<std::shared_ptr<PoolTask>> tasks;
        bool scheduled = false;
    };
    void Drain(Inbox& inbox);

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<std::unique_ptr<Inbox>> inboxes_;
    std::vector<boost::asio::executor_work_guard<Executor>> work_;
    std::vector<std::thread> threads_;
    std::mutex assign_mutex_;
    std::size_t current_ = 0;
    std::size_t left_in_run_ = 0;
};

}  // namespace sorvane
