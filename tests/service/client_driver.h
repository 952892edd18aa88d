/*
 * Starts python3 on the given script and URL, with the child's standard input and output joined to
 * two pipes, then writes commands to it as lines and reads its events back as lines. Commands go
 * to to_child_. next_event splits what arrives on from_child_ into lines through buffer_, so bytes
 * read past one line are kept for the next call. The destructor closes the write end first, gives
 * the child about two seconds to end, and only then kills it.
 */
#pragma once
// Runs ws_client_driver.py (a WebSocket client we did not write) as a child
// process and talks to it line by line.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

extern char** environ;

namespace sorvane::testing {

class ClientDriver {
public:
    ClientDriver(const std::string& script, const std::string& url) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the read end of in becomes standard input and the write end of out becomes
        // standard output. Closing the parent's ends in the child means its standard input reaches
        // end of file once the parent closes to_child_.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {"/usr/bin/python3", script.c_str(), url.c_str(), nullptr};
        if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("cannot start python3");
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends. If its own copy of out[1] stayed open, read() on
        // from_child_ would never return 0 after the child exits.
        close(in[0]);
        close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
    }
    ~ClientDriver() {
        // Closing the child's standard input first gives it end of file before it is waited for.
        if (to_child_ >= 0) close(to_child_);
        int status = 0;
        bool ended = false;
        // Up to 100 polls 20 ms apart, about two seconds in all, come before SIGKILL. The blocking
        // waitpid after the kill reaps the child.
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) usleep(20'000);
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        close(from_child_);
    }

    // The text goes as a JSON string, so quotes, backslashes and line breaks in it are escaped and
    // cannot split the one-line command.
    void send(const std::string& text) { command("send " + nlohmann::json(text).dump()); }
    void close_connection() { command("close"); }
    void command(const std::string& line) {
        const std::string data = line + "\n";
        // A short or failed write is treated as the child being gone.
        if (::write(to_child_, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            throw std::runtime_error("driver gone");
    }

    // The next event line, or "" after the time-out.
    std::string next_event(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // A complete line already in buffer_ is returned before any read, so several lines
            // that arrived in one chunk are handed out one per call.
            const std::size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            // The remaining time is recomputed on each loop, so the whole call, not each poll, is
            // bounded by timeout.
            if (left.count() <= 0) return {};
            pollfd p{from_child_, POLLIN, 0};
            // A time-out or an interrupted poll goes back to the deadline check.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
            // End of file or a read error also gives "", the same as a time-out.
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The text of the next "recv" event, or "" when none came in time.
    std::string next_text(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Other events, such as open, are skipped. Each wait starts a full timeout again, so the
        // total wait can be longer than timeout.
        for (;;) {
            const std::string event = next_event(timeout);
            if (event.empty()) return {};
            // The part after "recv " is a JSON string, decoded back to the raw text.
            if (event.rfind("recv ", 0) == 0) return nlohmann::json::parse(event.substr(5)).get<std::string>();
            if (event == "closed") return {};
        }
    }

    // A driver whose connection is open, or a failed expectation.
    static std::unique_ptr<ClientDriver> open(const std::string& script, const std::string& url) {
        auto client = std::make_unique<ClientDriver>(script, url);
        // A failed check is recorded, but the driver is still returned and the test goes on.
        EXPECT_EQ(client->next_event(), "open");
        return client;
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
};

}  // namespace sorvane::testing
