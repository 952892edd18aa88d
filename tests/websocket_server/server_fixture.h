#pragma once
// A server on a free loopback port whose events are recorded as text lines,
// for tests to wait on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/websocket_server/websocket_server.h"

namespace sorvane::testing {

class EventLog {
public:
    void Add(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }

    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Lines that start with the prefix.
    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : Lines()) {
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        }
        return found;
    }

    // Waits until `count` lines start with the prefix; false after the time-out.
    bool WaitFor(const std::string& prefix, std::size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
                       return line.rfind(prefix, 0) == 0;
                   })) >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Records every event; a test replaces the handlers it needs before Open().
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        server.OnConnect = [this](const TWebSocketConnectionPtr& c) {
            events.Add("connect " + c->Guid() + " " + std::to_string(server.Count()));
        };
        server.OnMessage = [this](const TWebSocketConnectionPtr&, const std::string& text) {
            events.Add("message " + text);
        };
        server.OnDisconnect = [this](const TWebSocketConnectionPtr& c, int code) {
            events.Add("disconnect " + std::to_string(code) + " " + std::to_string(server.Count()) + " " + c->Guid());
        };
        server.OnError = [this](const TWebSocketConnectionPtr&, const std::string& error) {
            events.Add("error " + error);
        };
        server.OnException = [this](const TWebSocketConnectionPtr&, const std::exception& e) {
            events.Add(std::string("exception ") + e.what());
        };
        server.OnLog = [this](const std::string& line) { events.Add("log " + line); };
    }

    void TearDown() override { server.SetActive(false); }

    int Open() {
        server.SetPort(0);
        server.SetActive(true);
        return server.Port();
    }

    // Writes the connection's identifier first, so a client knows it is in.
    void GreetOnConnect() {
        server.OnConnect = [this](const TWebSocketConnectionPtr& c) {
            events.Add("connect " + c->Guid() + " " + std::to_string(server.Count()) + " " + c->IP());
            c->WriteData(c->Guid());
        };
    }

    EventLog events;  // outlives the server, whose close still raises events
    TWebSocketServer server;
};

// A plain TCP socket connected to the port on 127.0.0.1, or -1; with a
// receive buffer of that size when one is given, so that the server's writes
// wait for the test to read.
inline int ConnectLoopback(int port, int receive_buffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace sorvane::testing
