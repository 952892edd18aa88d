#pragma once
// HTTP sessions kept by cookie. A session belongs to the remote address it was
// started for and ends after a time without requests or when it is ended.
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/checked_mutex.h"

namespace sorvane {

class THTTPSessionList;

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
    using IdleOrder = std::list<THTTPSession*>;

    const std::string id_;
    const std::string remote_ip_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> content_;

    // Guarded by the list's lock.
    Clock::time_point last_access_{};
    bool listed_ = false;                  // false once the session has ended
    bool logged_in_ = false;               // picks its idle order
    int holds_ = 0;                        // open WebSockets that keep it alive
    IdleOrder::iterator idle_position_{};  // valid while listed_ and holds_ == 0
};

using THTTPSessionPtr = std::shared_ptr<THTTPSession>;

// Keeps a logged-in session from timing out for as long as it lives; the idle
// time starts again once the last hold of the session has gone. Move-only; it
// must not outlive the list that gave it.
class THTTPSessionHold {
public:
    THTTPSessionHold() = default;
    THTTPSessionHold(THTTPSessionHold&& other) noexcept;
    THTTPSessionHold& operator=(THTTPSessionHold&& other) noexcept;
    ~THTTPSessionHold() { reset(); }

    void reset();
    explicit operator bool() const { return session_ != nullptr; }

private:
    friend class THTTPSessionList;
    THTTPSessionHold(THTTPSessionList& list, THTTPSessionPtr session);

    THTTPSessionList* list_ = nullptr;
    THTTPSessionPtr session_;
};

// Sessions of two kinds, each in its own order of last use (least recent
// first), so that the session to end for room or for its idle time is always
// at the front of one order and found in constant time:
// - sessions that never logged in: every request without a valid cookie starts
//   one, so a script that never sends a cookie fills this kind. At most
//   SetMaxSessions of them (100,000); a new one past that ends the one of them
//   idle the longest. They never end a logged-in session.
// - logged-in sessions, idle ones at most SetMaxLoggedInSessions (10,000); a
//   login past that ends the logged-in session idle the longest. Only a valid
//   login makes one, so this bound is never reached by anonymous requests.
// A logged-in session held by an open WebSocket (THTTPSessionHold) is in
// neither order while held: it neither times out nor is ended for room, and
// there are no more of these than open connections.
// Request threads and the WebSocket threads use the list at once: every
// operation takes the list's lock, which guards the sessions' bookkeeping too.
class THTTPSessionList {
public:
    // The identifier carries 128 bits from the operating system's generator.
    THTTPSessionPtr CreateSession(const std::string& remote_ip);
    // The live session with that identifier started for that address, or
    // nullptr. Finding a session counts as a request of it (idle time restarts).
    THTTPSessionPtr GetSession(const std::string& session_id, const std::string& remote_ip);
    // Moves a live session to the logged-in kind.
    void MarkLoggedIn(const THTTPSessionPtr& session);
    // A logged-in session in place of the given one: a fresh identifier for
    // the same address, with a copy of its Content; the given one ends. So an
    // identifier that was handed out before a login (and may have been seen
    // or set by someone else) never becomes a logged-in one.
    THTTPSessionPtr RenewLoggedIn(const THTTPSessionPtr& session);
    // A hold of the live logged-in session with that identifier started for
    // that address, or an empty hold.
    THTTPSessionHold HoldLoggedIn(const std::string& session_id, const std::string& remote_ip);
    // Removes the session; later look-ups no longer find it.
    void EndSession(const std::string& session_id);
    void Clear();
    std::size_t Count() const;

    void SetTimeOut(std::chrono::milliseconds timeout);

    static constexpr std::size_t kDefaultMaxSessions = 100'000;
    static constexpr std::size_t kDefaultMaxLoggedInSessions = 10'000;
    void SetMaxSessions(std::size_t max_sessions);
    void SetMaxLoggedInSessions(std::size_t max_sessions);

private:
    friend class THTTPSessionHold;
    using Clock = THTTPSession::Clock;
    using IdleOrder = THTTPSession::IdleOrder;
    using SessionMap = std::unordered_map<std::string, THTTPSessionPtr>;

    IdleOrder& order_of(const THTTPSession& session) { return session.logged_in_ ? logged_in_ : anonymous_; }
    void touch(THTTPSession& session, Clock::time_point now);
    THTTPSessionPtr find_live(const std::string& session_id, const std::string& remote_ip, Clock::time_point now);
    void end(SessionMap::iterator found);
    void end_front_while_over(IdleOrder& order, std::size_t limit);
    void remove_expired(Clock::time_point now);
    void release(THTTPSession& session);

    // The private helpers above but release() run with it held.
    mutable TCheckedMutex<> mutex_;
    SessionMap sessions_;
    IdleOrder anonymous_;
    IdleOrder logged_in_;
    std::chrono::milliseconds timeout_{std::chrono::minutes(30)};
    std::size_t max_sessions_ = kDefaultMaxSessions;
    std::size_t max_logged_in_ = kDefaultMaxLoggedInSessions;
};

}  // namespace sorvane
