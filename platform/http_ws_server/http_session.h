#pragma once
// HTTP sessions kept by cookie. A session belongs to the remote address it was
// started for and ends after a time without requests or when it is ended.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvane {

class THTTPSession {
public:
    THTTPSession(std::string session_id, std::string remote_ip);

    const std::string& SessionID() const { return id_; }
    const std::string& RemoteIP() const { return remote_ip_; }

    // The session's Content, a list of name=value texts. Requests of one
    // session may run at once, so every access goes through the session's lock.
    std::optional<std::string> Value(const std::string& name) const;
    void SetValue(const std::string& name, const std::string& value);
    std::vector<std::pair<std::string, std::string>> Content() const;

private:
    friend class THTTPSessionList;
    using Clock = std::chrono::steady_clock;

    const std::string id_;
    const std::string remote_ip_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> content_;
    Clock::time_point last_access_;  // guarded by the list's lock
};

using THTTPSessionPtr = std::shared_ptr<THTTPSession>;

class THTTPSessionList {
public:
    // The identifier carries 128 bits from the operating system's generator.
    THTTPSessionPtr CreateSession(const std::string& remote_ip);
    // The live session with that identifier started for that address, or
    // nullptr. Finding a session counts as a request of it (idle time restarts).
    THTTPSessionPtr GetSession(const std::string& session_id, const std::string& remote_ip);
    // Removes the session; later look-ups no longer find it.
    void EndSession(const std::string& session_id);
    void Clear();
    std::size_t Count() const;

    void SetTimeOut(std::chrono::milliseconds timeout);
    std::chrono::milliseconds TimeOut() const;

    // Every request without a valid cookie starts a session, so a client that
    // never sends one could otherwise grow the list for the whole idle time.
    // Past this many, starting one ends the session idle the longest.
    static constexpr std::size_t kDefaultMaxSessions = 100'000;
    void SetMaxSessions(std::size_t max_sessions);

private:
    using Clock = THTTPSession::Clock;
    void remove_expired(Clock::time_point now);
    void end_least_recently_used();

    mutable std::mutex mutex_;
    std::map<std::string, THTTPSessionPtr> sessions_;
    std::chrono::milliseconds timeout_{std::chrono::minutes(30)};
    Clock::time_point next_sweep_{};
    std::size_t max_sessions_ = kDefaultMaxSessions;
};

}  // namespace sorvane
