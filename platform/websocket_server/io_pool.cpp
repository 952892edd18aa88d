/*
 * Keeps one single-threaded io_context per worker thread, with work guards that keep run() going
 * until Stop. Next assigns new connections to contexts in runs. Hand queues tasks from other
 * threads in a per-thread inbox, and a single posted Drain empties that inbox. After Stop,
 * RunReadyHandlers lets pending handlers run on the caller while the contexts still exist.
 */
#include "platform/websocket_server/io_pool.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace sorvane {

namespace {
constexpr std::size_t kLongestRun = 64;
}  // namespace

IoPool::IoPool(int threads) {
    for (int i = 0; i < threads; ++i) {
        // The concurrency hint of 1 tells Asio that the context runs on one thread only.
        contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
        inboxes_.push_back(std::make_unique<Inbox>());
    }
}

IoPool::~IoPool() { Stop(); }

void IoPool::Prepare() {
    // A timer needs the reactor, which stays with its io_context once made.
    for (auto& context : contexts_) boost::asio::steady_timer make_reactor(*context);
}

void IoPool::Start() {
    for (auto& context : contexts_) {
        // restart clears the stopped state that a previous Stop left, so Start can follow Stop.
        context->restart();
        work_.push_back(boost::asio::make_work_guard(*context));
    }
    for (auto& context : contexts_) {
        threads_.emplace_back([io = context.get()] { io->run(); });
    }
}

void IoPool::Stop() {
    work_.clear();
    for (auto& context : contexts_) context->stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

void IoPool::RunReadyHandlers() {
    for (auto& context : contexts_) {
        context->restart();
        context->poll();
    }
}

void IoPool::Hand(const Executor& executor, std::shared_ptr<PoolTask> task) {
    std::size_t index = 0;
    while (&executor.context() != contexts_[index].get()) ++index;
    Inbox& inbox = *inboxes_[index];
    {
        std::lock_guard lock(inbox.mutex);
        inbox.tasks.push_back(std::move(task));
        // A Drain that is already posted will pick this task up, so only the first task since the
        // last drain posts a new one.
        if (inbox.scheduled) return;
        inbox.scheduled = true;
    }
    boost::asio::post(executor, [this, &inbox] { Drain(inbox); });
}

void IoPool::Drain(Inbox& inbox) {
    std::vector<std::shared_ptr<PoolTask>> tasks;
    {
        std::lock_guard lock(inbox.mutex);
        // Swapping lets the tasks run outside the lock; tasks handed over during the drain go into
        // a fresh list and post a new Drain.
        tasks.swap(inbox.tasks);
        inbox.scheduled = false;
    }
    for (const auto& task : tasks) task->RunOnPoolThread();
}

IoPool::Executor IoPool::Next(std::size_t open_connections) {
    std::lock_guard lock(assign_mutex_);
    if (left_in_run_ == 0) {
        current_ = (current_ + 1) % contexts_.size();
        // Example: with 4 threads and 1000 open connections a run would be 250, clamped to 64;
        // with 2 open it is 1, so each new connection goes to the next thread.
        left_in_run_ = std::clamp<std::size_t>(open_connections / contexts_.size(), 1, kLongestRun);
    }
    --left_in_run_;
    return contexts_[current_]->get_executor();
}

}  // namespace sorvane
