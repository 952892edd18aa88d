#pragma once
// A child process (a client we did not write, mostly Debian's python3) that a
// test talks to line by line: lines to its stdin when asked for, every line
// of its stdout read back with a time limit.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace sorvane::testing {

class ChildProcess {
public:
    // Starts args[0] with the rest as its arguments; with_input gives it a
    // stdin pipe (closing it is how the child is asked to end).
    ChildProcess(std::vector<std::string> args, bool with_input) {
        int out[2];
        int in[2] = {-1, -1};
        if (pipe(out) != 0 || (with_input && pipe(in) != 0)) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (with_input) {
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_addclose(&actions, in[1]);
        }
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (with_input) close(in[0]);
        from_child_ = out[0];
        to_child_ = in[1];
        if (failed != 0) {
            close(from_child_);
            if (to_child_ >= 0) close(to_child_);
            throw std::runtime_error("cannot start " + args[0]);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // A child with a stdin pipe gets two seconds to end once it is closed.
    ~ChildProcess() {
        if (to_child_ >= 0) {
            close(to_child_);
            Wait(std::chrono::seconds(2));
        }
        Kill();
        close(from_child_);
    }

    void WriteLine(const std::string& line) {
        const std::string data = line + "\n";
        if (to_child_ < 0 || ::write(to_child_, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            throw std::runtime_error("child gone");
    }

    // The next line the child printed, or "" once it has ended or the time is up.
    std::string NextLine(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd fd{from_child_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
            char buffer[65536];
            const ssize_t got = read(from_child_, buffer, sizeof buffer);
            if (got <= 0) {
                eof_ = true;
                return "";
            }
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Every line until the child closes its output (or the time is up).
    std::vector<std::string> AllLines(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!eof_ && std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            std::string line = NextLine(std::max(left, std::chrono::milliseconds(1)));
            if (!line.empty()) lines.push_back(std::move(line));
        }
        return lines;
    }

    // The exit status once it has ended by itself, or -1.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Reap()) return status_;
            usleep(10'000);
        }
        return -1;
    }

    void Kill() {
        if (Reap()) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
    }

private:
    bool Reap() {
        if (reaped_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }

    pid_t pid_ = -1;
    int from_child_ = -1;
    int to_child_ = -1;
    bool reaped_ = false;
    bool eof_ = false;
    int status_ = -1;
    std::string pending_;
};

}  // namespace sorvane::testing
