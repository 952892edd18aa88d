#include "platform/http_ws_server/http_session.h"

#include <algorithm>

#include <cstdint>

#include "platform/secure_random.h"

namespace sorvane {
namespace {

std::string new_session_id() {
    static const char digits[] = "0123456789ABCDEF";
    const std::vector<std::uint8_t> bytes = SecureRandomBytes(16);
    std::string id;
    id.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        id.push_back(digits[b >> 4]);
        id.push_back(digits[b & 0x0F]);
    }
    return id;
}

}  // namespace

THTTPSession::THTTPSession(std::string session_id, std::string remote_ip)
    : id_(std::move(session_id)), remote_ip_(std::move(remote_ip)), last_access_(Clock::now()) {}

std::optional<std::string> THTTPSession::Value(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : content_)
        if (key == name) return value;
    return std::nullopt;
}

void THTTPSession::SetValue(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    for (auto& entry : content_) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    content_.emplace_back(name, value);
}

std::vector<std::pair<std::string, std::string>> THTTPSession::Content() const {
    std::lock_guard lock(mutex_);
    return content_;
}

THTTPSessionPtr THTTPSessionList::CreateSession(const std::string& remote_ip) {
    auto session = std::make_shared<THTTPSession>(new_session_id(), remote_ip);
    std::lock_guard lock(mutex_);
    remove_expired(Clock::now());
    while (!sessions_.empty() && sessions_.size() >= max_sessions_) end_least_recently_used();
    sessions_[session->SessionID()] = session;
    return session;
}

void THTTPSessionList::SetMaxSessions(std::size_t max_sessions) {
    std::lock_guard lock(mutex_);
    max_sessions_ = std::max<std::size_t>(max_sessions, 1);
}

// A walk of the whole list, but only when it is full: under a flood of
// cookie-less requests that cost falls on the flood itself.
void THTTPSessionList::end_least_recently_used() {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->second->last_access_ < oldest->second->last_access_) oldest = it;
    }
    sessions_.erase(oldest);
}

THTTPSessionPtr THTTPSessionList::GetSession(const std::string& session_id, const std::string& remote_ip) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    remove_expired(now);
    const auto found = sessions_.find(session_id);
    if (found == sessions_.end()) return nullptr;
    THTTPSessionPtr session = found->second;
    if (now - session->last_access_ >= timeout_) {
        sessions_.erase(found);
        return nullptr;
    }
    if (session->RemoteIP() != remote_ip) return nullptr;
    session->last_access_ = now;
    return session;
}

void THTTPSessionList::EndSession(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    sessions_.erase(session_id);
}

void THTTPSessionList::Clear() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
}

std::size_t THTTPSessionList::Count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

void THTTPSessionList::SetTimeOut(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    timeout_ = timeout;
}

std::chrono::milliseconds THTTPSessionList::TimeOut() const {
    std::lock_guard lock(mutex_);
    return timeout_;
}

// Idle sessions are dropped at most once a second, so a stream of requests
// without cookies cannot make every look-up walk the whole list.
void THTTPSessionList::remove_expired(Clock::time_point now) {
    if (now < next_sweep_) return;
    next_sweep_ = now + std::chrono::seconds(1);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second->last_access_ >= timeout_)
            it = sessions_.erase(it);
        else
            ++it;
    }
}

}  // namespace sorvane
