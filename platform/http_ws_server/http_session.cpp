/*
 * Keeps HTTP sessions by identifier in one map, plus two idle orders of raw pointers, one for
 * anonymous and one for logged-in sessions, each sorted by last use. Every list operation takes
 * the list's lock, first drops the timed-out sessions from the front of both orders, then looks
 * up, moves or ends sessions so that a session is in the map and in exactly one order, or in the
 * map alone while holds keep it. THTTPSessionHold counts itself in the session's holds_ and gives
 * the session back to the logged-in order through release() once the last hold goes.
 */
#include "platform/http_ws_server/http_session.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "platform/secure_random.h"

namespace sorvane {
namespace {

// Each random byte becomes two uppercase hex digits, high half first (the byte 0x3C gives "3C"),
// so 16 bytes give a 32-character identifier.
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
    : id_(std::move(session_id)), remote_ip_(std::move(remote_ip)) {}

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

THTTPSessionHold::THTTPSessionHold(THTTPSessionList& list, THTTPSessionPtr session)
    : list_(&list), session_(std::move(session)) {}

THTTPSessionHold::THTTPSessionHold(THTTPSessionHold&& other) noexcept
    : list_(std::exchange(other.list_, nullptr)), session_(std::move(other.session_)) {}

THTTPSessionHold& THTTPSessionHold::operator=(THTTPSessionHold&& other) noexcept {
    if (this != &other) {
        reset();
        list_ = std::exchange(other.list_, nullptr);
        session_ = std::move(other.session_);
    }
    return *this;
}

void THTTPSessionHold::reset() {
    // A set session_ always comes with a list_, so the release needs no check of list_.
    if (session_) list_->release(*session_);
    list_ = nullptr;
    session_.reset();
}

THTTPSessionPtr THTTPSessionList::CreateSession(const std::string& remote_ip) {
    // The identifier is drawn before the lock is taken, so the list is not blocked while random
    // bytes are fetched.
    auto session = std::make_shared<THTTPSession>(new_session_id(), remote_ip);
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    remove_expired(now);
    // Leaves room for the new one: with the limit at 100,000 and 100,000 anonymous sessions, the
    // oldest ends and the new one makes 100,000 again. The limit is at least 1, so subtracting 1
    // cannot wrap.
    end_front_while_over(anonymous_, max_sessions_ - 1);
    // Should 128 random bits ever repeat, the older session goes; it must not stay in an order unmapped.
    if (const auto taken = sessions_.find(session->SessionID()); taken != sessions_.end()) end(taken);
    session->listed_ = true;
    session->last_access_ = now;
    session->idle_position_ = anonymous_.insert(anonymous_.end(), session.get());
    sessions_.emplace(session->SessionID(), session);
    return session;
}

THTTPSessionPtr THTTPSessionList::GetSession(const std::string& session_id, const std::string& remote_ip) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    THTTPSessionPtr session = find_live(session_id, remote_ip, now);
    if (session) touch(*session, now);
    return session;
}

void THTTPSessionList::MarkLoggedIn(const THTTPSessionPtr& session) {
    std::lock_guard lock(mutex_);
    // Does nothing for a null session, one that has ended, or one already logged in.
    if (!session || !session->listed_ || session->logged_in_) return;
    // Never held yet (only logged-in sessions are), so it sits in the anonymous order.
    logged_in_.splice(logged_in_.end(), anonymous_, session->idle_position_);
    session->logged_in_ = true;
    session->last_access_ = Clock::now();
    end_front_while_over(logged_in_, max_logged_in_);
}

THTTPSessionPtr THTTPSessionList::RenewLoggedIn(const THTTPSessionPtr& session) {
    auto renewed = std::make_shared<THTTPSession>(new_session_id(), session->RemoteIP());
    // The content is copied before the list's lock is taken, so this call never takes the
    // session's lock while holding the list's.
    renewed->content_ = session->Content();
    std::lock_guard lock(mutex_);
    // The old session is ended only if the map still holds that very object, so an identifier now
    // naming another session is left alone.
    if (const auto found = sessions_.find(session->SessionID()); found != sessions_.end() && found->second == session)
        end(found);
    if (const auto taken = sessions_.find(renewed->SessionID()); taken != sessions_.end()) end(taken);
    renewed->listed_ = true;
    renewed->logged_in_ = true;
    renewed->last_access_ = Clock::now();
    renewed->idle_position_ = logged_in_.insert(logged_in_.end(), renewed.get());
    sessions_.emplace(renewed->SessionID(), renewed);
    end_front_while_over(logged_in_, max_logged_in_);
    return renewed;
}

THTTPSessionHold THTTPSessionList::HoldLoggedIn(const std::string& session_id, const std::string& remote_ip) {
    std::lock_guard lock(mutex_);
    THTTPSessionPtr session = find_live(session_id, remote_ip, Clock::now());
    if (!session || !session->logged_in_) return {};
    // Only the first hold takes the session out of its order; later holds just raise the count.
    if (session->holds_++ == 0) logged_in_.erase(session->idle_position_);
    return THTTPSessionHold(*this, std::move(session));
}

void THTTPSessionList::release(THTTPSession& session) {
    std::lock_guard lock(mutex_);
    // Before the last hold goes, or for a session that ended while held, nothing goes back into an
    // order.
    if (--session.holds_ > 0 || !session.listed_) return;
    // The idle time starts again at release, and the session goes to the back as the most recently
    // used.
    session.last_access_ = Clock::now();
    session.idle_position_ = logged_in_.insert(logged_in_.end(), &session);
    end_front_while_over(logged_in_, max_logged_in_);
}

void THTTPSessionList::EndSession(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    if (const auto found = sessions_.find(session_id); found != sessions_.end()) end(found);
}

void THTTPSessionList::Clear() {
    std::lock_guard lock(mutex_);
    // Marking every session unlisted keeps a hold released later from putting its session back
    // into the emptied order.
    for (auto& [id, session] : sessions_) session->listed_ = false;
    sessions_.clear();
    anonymous_.clear();
    logged_in_.clear();
}

std::size_t THTTPSessionList::Count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

void THTTPSessionList::SetTimeOut(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    timeout_ = timeout;
}

void THTTPSessionList::SetMaxSessions(std::size_t max_sessions) {
    std::lock_guard lock(mutex_);
    max_sessions_ = std::max<std::size_t>(max_sessions, 1);
}

void THTTPSessionList::SetMaxLoggedInSessions(std::size_t max_sessions) {
    std::lock_guard lock(mutex_);
    max_logged_in_ = std::max<std::size_t>(max_sessions, 1);
}

// The live session, after the idle ones have gone.
THTTPSessionPtr THTTPSessionList::find_live(const std::string& session_id, const std::string& remote_ip,
                                            Clock::time_point now) {
    assert(mutex_.HeldHere());
    remove_expired(now);
    const auto found = sessions_.find(session_id);
    // An identifier sent from another address finds nothing, and the session is not touched.
    if (found == sessions_.end() || found->second->RemoteIP() != remote_ip) return nullptr;
    return found->second;
}

void THTTPSessionList::touch(THTTPSession& session, Clock::time_point now) {
    assert(mutex_.HeldHere());
    session.last_access_ = now;
    // A held session is in no order, so only its time stamp changes.
    if (session.holds_ > 0) return;
    IdleOrder& order = order_of(session);
    // Moves the node to the back of its own list in constant time; the iterator stays valid.
    order.splice(order.end(), order, session.idle_position_);
}

void THTTPSessionList::end(SessionMap::iterator found) {
    assert(mutex_.HeldHere());
    THTTPSession& session = *found->second;
    // A held session has no place in an order, so only the map entry goes; listed_ false keeps its
    // later release from reinserting it.
    if (session.holds_ == 0) order_of(session).erase(session.idle_position_);
    session.listed_ = false;
    sessions_.erase(found);
}

void THTTPSessionList::end_front_while_over(IdleOrder& order, std::size_t limit) {
    while (order.size() > limit) end(sessions_.find(order.front()->SessionID()));
}

// Every time stamp is taken under the lock from a steady clock and every use
// moves its session to the back, so each order is sorted by last use and the
// idle sessions are all at its front.
void THTTPSessionList::remove_expired(Clock::time_point now) {
    assert(mutex_.HeldHere());
    for (IdleOrder* order : {&anonymous_, &logged_in_}) {
        // The order is sorted by last use, so the loop stops at the first session still within the
        // timeout; one idle exactly the timeout also ends.
        while (!order->empty() && now - order->front()->last_access_ >= timeout_)
            end(sessions_.find(order->front()->SessionID()));
    }
}

}  // namespace sorvane
