#pragma once
// Plays the program's main thread in a test: a thread that runs the work
// handed to its queue, as the service host's main thread does, until the
// object goes. Declare it before whatever posts to it, so that it outlives them.
#include <thread>

#include "platform/main_thread_queue.h"

namespace sorvane::testing {

class TestMainThread {
public:
    TestMainThread() : thread_([this] { queue.RunUntilClosed(); }) {}
    ~TestMainThread() {
        queue.Close();
        thread_.join();
    }
    TestMainThread(const TestMainThread&) = delete;
    TestMainThread& operator=(const TestMainThread&) = delete;

    TMainThreadQueue queue;

private:
    std::thread thread_;
};

}  // namespace sorvane::testing
