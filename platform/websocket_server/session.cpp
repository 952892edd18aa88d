#include "platform/websocket_server/session.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <cassert>
#include <stdexcept>

#include "platform/guid.h"
#include "platform/input_budget.h"
#include "platform/unsent_budget.h"
#include "platform/websocket_server/written_states.h"

namespace sorvane {

namespace asio = boost::asio;

namespace {
// A lock held for longer than this many turns of a connection thread is
// waited for: the owner's records must not lag without bound.
constexpr int kMostDeferrals = 16;
// The steady clock in milliseconds, cut to 32 bits: enough for the age of an
// unfinished message, taken as a difference.
std::uint32_t SteadyMilliseconds() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

struct Session::UnfinishedWatch {
    UnfinishedWatch(const ConnectionExecutor& executor, std::chrono::steady_clock::time_point now)
        : timer(executor), last_byte(now) {}
    boost::asio::basic_waitable_timer<std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>,
                                      ConnectionExecutor>
        timer;
    std::chrono::steady_clock::time_point last_byte;
};

Session::Session(ServerContext& context, ConnectionExecutor executor, std::string ip)
    : context_(context), executor_(std::move(executor)), guid_(NewGuidCompact()), ip_(std::move(ip)) {}

Session::~Session() {
    // The buffers went with the protocol's half, which is destroyed first.
    InputReleased(input_held_.load(std::memory_order_relaxed));
    context_.sockets.Remove(this);
}

void Session::WriteData(const std::string& text) { WriteData(std::make_shared<const std::string>(text)); }

void Session::WriteData(std::shared_ptr<const std::string> text) {
    if (!text) text = std::make_shared<const std::string>();
    const std::size_t cost = OutgoingQueue::CostOf(*text);
    OutgoingQueue::Push push;
    std::size_t waiting = 0;
    {
        std::lock_guard lock(mutex_);
        if (!writable_) throw std::runtime_error("connection " + guid_ + " is closed");
        push = queue_.AddKept(std::move(text), context_.limits.max_unsent);
        if (push == OutgoingQueue::Push::over_limit) {
            writable_ = false;
            waiting = queue_.KeptCost();
        }
    }
    Pushed(push, waiting, cost);
}

bool Session::WriteState(std::shared_ptr<const std::string> text, std::uint64_t version, TStateWrittenPtr written) {
    if (!text) text = std::make_shared<const std::string>();
    OutgoingQueue::Push push;
    TStateWrittenPtr replaced;  // let go outside the lock
    {
        std::lock_guard lock(mutex_);
        if (!writable_) throw std::runtime_error("connection " + guid_ + " is closed");
        push = queue_.AddState(std::move(text), version);
        if (push != OutgoingQueue::Push::older) {
            replaced = std::move(unstarted_written_);
            unstarted_written_ = std::move(written);
        }
    }
    Pushed(push, 0, 0);
    return push != OutgoingQueue::Push::older;
}

std::size_t Session::Held() const {
    std::lock_guard lock(mutex_);
    return queue_.Held();
}

void Session::CloseNotReading(std::size_t held_by_all, std::size_t limit) {
    std::size_t waiting = 0;
    {
        std::lock_guard lock(mutex_);
        if (!writable_) return;
        waiting = queue_.KeptCost();
    }
    context_.PeerLog(kClientClosedLine, NotReadingLine(waiting, held_by_all - std::min(held_by_all, waiting), limit));
    HardClose();
}

std::string Session::NotReadingLine(std::size_t waiting, std::size_t more, std::size_t limit) const {
    return "Client " + guid_ + " (" + ip_ + ") closed: it does not read, " + std::to_string(waiting) +
           " bytes of texts that are never dropped wait unsent and " + std::to_string(more) +
           " more would pass the limit of " + std::to_string(limit);
}

void Session::Pushed(OutgoingQueue::Push push, std::size_t waiting, std::size_t cost) {
    TUnsentBudget::Process().EnforceIfOver();
    if (push == OutgoingQueue::Push::start_writer) {
        context_.pool->Hand(executor_, shared_from_this());
    } else if (push == OutgoingQueue::Push::over_limit) {
        // The client has not taken what waits for it; holding more would let
        // it grow our memory without bound. States do not count: a newer one
        // takes the place of an older one that still waits.
        const std::string line = NotReadingLine(waiting, cost, context_.limits.max_unsent);
        context_.PeerLog(kClientClosedLine, line);
        PostShut(CloseCode::going_away, CloseMode::hard);
        throw std::runtime_error(line);
    }
}

void Session::Close() {
    StopWriting();
    PostShut(CloseCode::normal, CloseMode::graceful);
}

void Session::CloseForShutdown() {
    StopWriting();
    PostShut(CloseCode::going_away, CloseMode::graceful);
}

void Session::HardClose() {
    StopWriting();
    PostShut(CloseCode::going_away, CloseMode::hard);
}

bool Session::IsOpen() const {
    std::lock_guard lock(mutex_);
    return writable_;
}

void Session::SendPing() {
    asio::post(executor_, [self = shared_from_this()] {
        if (!self->closing_ && !self->finished_) self->Ping();
    });
}

bool Session::Open() {
    assert(OnOwnThread());
    const auto self = shared_from_this();
    if (!context_.connections.Add(self)) {
        Shut(CloseCode::going_away, CloseMode::hard);  // the server is closing
        return false;
    }
    counted_ = true;
    try {
        if (context_.Events().OnConnect) context_.Events().OnConnect(self);
        return true;
    } catch (const std::exception& e) {
        FailConnection(e.what(), CloseCode::internal_error);
    } catch (...) {
        FailConnection("unknown error in the connect event", CloseCode::internal_error);
    }
    return false;
}

void Session::Deliver(std::string&& text) {
    assert(OnOwnThread());
    if (finished_) return;
    try {
        if (context_.Events().OnMessage) context_.Events().OnMessage(shared_from_this(), text);
    } catch (const std::exception& e) {
        FailConnection(e.what(), CloseCode::internal_error);
    } catch (...) {
        FailConnection("unknown error in the message event", CloseCode::internal_error);
    }
}

void Session::FailConnection(const std::string& error, CloseCode code) {
    if (finished_) return;
    context_.ReportError(shared_from_this(), error);
    Shut(code, CloseMode::graceful);
}

void Session::Ended(CloseCode code, const boost::system::error_code& error) {
    assert(OnOwnThread());
    if (!finished_ && error && !IsOrdinaryDisconnect(error)) context_.ReportError(shared_from_this(), error.message());
    StopWriting();
    Finish(code);
    if (closing_) return;  // our own close is under way and ends the socket itself
    closing_ = true;
    CloseSocket();
}

void Session::ClosedByPeer() {
    assert(OnOwnThread());
    Shut(CloseCode::normal, CloseMode::graceful);
}

void Session::CloseSocketAfter(std::chrono::milliseconds delay) {
    auto deadline = std::make_shared<asio::steady_timer>(executor_, delay);
    deadline->async_wait([weak = weak_from_this(), deadline](const boost::system::error_code&) {
        if (const auto self = weak.lock()) self->CloseSocket();
    });
}

void Session::Written(const boost::system::error_code& error) {
    assert(OnOwnThread());
    // A state whose write failed is not told of.
    TStateWrittenPtr state = std::move(writing_state_);
    if (error) {
        if (closing_) return;
        if (!IsOrdinaryDisconnect(error)) {
            context_.ReportException(shared_from_this(), std::runtime_error("write failed: " + error.message()));
        }
        Shut(CloseCode::abnormal, CloseMode::hard);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.Written();
    }
    // After the disconnect event nothing is told of this connection any more.
    if (state && !finished_) StateWritten(std::move(state));
    WriteNext();
}

void Session::StateWritten(TStateWrittenPtr written) {
    if (WrittenStates::OfThisThread().Add(std::move(written), shared_from_this())) PostTellWrittenStates(executor_, 0);
}

void Session::PostTellWrittenStates(const ConnectionExecutor& executor, int deferred) {
    asio::post(executor, [executor, deferred] {
        if (!TellWrittenStates(deferred >= kMostDeferrals)) PostTellWrittenStates(executor, deferred + 1);
    });
}

bool Session::TellWrittenStates(bool may_wait) {
    return WrittenStates::OfThisThread().Tell(
        [](const TWebSocketConnectionPtr& connection, const std::exception& e) {
            auto& session = static_cast<Session&>(*connection);
            session.context_.ReportException(connection, e);
        },
        may_wait);
}

void Session::MessageUnfinished() {
    assert(OnOwnThread());
    const auto now = std::chrono::steady_clock::now();
    if (unfinished_) {
        unfinished_->last_byte = now;
        return;
    }
    unfinished_ = std::make_unique<UnfinishedWatch>(executor_, now);
    WatchUnfinished();
}

void Session::MessageDone() { unfinished_.reset(); }  // its wait ends as cancelled

void Session::HoldInput(std::size_t cost) {
    // Most reads leave nothing unfinished, before as after: the process's
    // counters, which every pool thread shares, are not touched for them.
    const std::size_t before = input_held_.load(std::memory_order_relaxed);
    if (cost == before) return;
    if (before == 0) input_began_ms_.store(SteadyMilliseconds(), std::memory_order_relaxed);
    // An exchange, because a close round may take the charge back meanwhile.
    const std::size_t charged = input_held_.exchange(cost, std::memory_order_relaxed);
    auto& budget = TInputBudget::Process();
    if (cost > charged) {
        budget.Charge(cost - charged);
        // The buffers grew by moving to larger ones: those they left are
        // free, and would otherwise stay with the process until input ends.
        TInputBudget::GiveBack(charged);
        budget.EnforceIfOver();
    } else {
        budget.Release(charged - cost);
    }
}

void Session::InputReleased(std::size_t freed) {
    HoldInput(0);
    TInputBudget::GiveBack(freed);
}

std::chrono::milliseconds Session::InputAge() const {
    const std::uint32_t age = SteadyMilliseconds() - input_began_ms_.load(std::memory_order_relaxed);
    return std::chrono::milliseconds(age);
}

void Session::CloseInputOverBudget() {
    TInputBudget::Process().Release(input_held_.exchange(0, std::memory_order_relaxed));
    asio::post(executor_, [self = shared_from_this()] { self->RefuseTooBig(); });
}

void Session::RefuseTooBig() { FailConnection("message too big", CloseCode::too_big); }

void Session::WatchUnfinished() {
    const auto timeout = context_.limits.unfinished_message_timeout;
    unfinished_->timer.expires_at(unfinished_->last_byte + timeout);
    unfinished_->timer.async_wait(
        [self = shared_from_this(), watch = unfinished_.get(), timeout](const boost::system::error_code& error) {
            // A watch that was dropped, or replaced by one for a later message, has its own wait.
            if (error || self->unfinished_.get() != watch || self->finished_ || self->closing_) return;
            if (std::chrono::steady_clock::now() - watch->last_byte < timeout) return self->WatchUnfinished();
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
            self->context_.PeerLog(kClientClosedLine, "Client " + self->guid_ + " (" + self->ip_ +
                                                          ") closed: its unfinished message got no byte for " +
                                                          std::to_string(waited) + " ms");
            self->unfinished_.reset();
            self->Shut(CloseCode::policy_error, CloseMode::graceful);
        });
}

void Session::PostShut(CloseCode code, CloseMode mode) {
    asio::post(executor_, [self = shared_from_this(), code, mode] { self->Shut(code, mode); });
}

void Session::Shut(CloseCode code, CloseMode mode) {
    assert(OnOwnThread());
    StopWriting();
    Finish(code);
    if (mode == CloseMode::hard) {
        closing_ = true;
        CloseSocket();
        return;
    }
    if (closing_) return;
    closing_ = true;
    CloseGracefully(code);
}

void Session::Finish(CloseCode code) {
    if (finished_) return;
    finished_ = true;
    unfinished_.reset();  // its wait would hold the connection
    writing_state_.reset();
    // Every write of this thread that has completed is told of first, this
    // connection's too: none is told after its disconnect event.
    TellWrittenStates(true);
    if (!counted_) return;
    // Out of the list first, so that the event counts only those that remain.
    context_.connections.Remove(this);
    context_.ReportDisconnect(shared_from_this(), static_cast<int>(code));
}

void Session::WriteNext() {
    SharedText text;
    TStateWrittenPtr state;
    {
        std::lock_guard lock(mutex_);
        text = queue_.Next();
        // A state starts here, and can no longer be replaced.
        if (text && queue_.CurrentIsState()) state = std::move(unstarted_written_);
    }
    if (!text || closing_) return;
    writing_state_ = std::move(state);
    StartWrite(text);
}

void Session::StopWriting() {
    std::size_t dropped = 0;
    TStateWrittenPtr unstarted;  // let go outside the lock
    {
        std::lock_guard lock(mutex_);
        writable_ = false;
        dropped = queue_.KeptCost();
        queue_.Clear();
        unstarted = std::move(unstarted_written_);
    }
    OutgoingQueue::GiveBackDropped(dropped);
}

bool IsOrdinaryDisconnect(const boost::system::error_code& error) {
    namespace websocket = boost::beast::websocket;
    return error == asio::error::eof || error == asio::error::connection_reset ||
           error == asio::error::connection_aborted || error == asio::error::broken_pipe ||
           error == asio::error::operation_aborted || error == asio::error::not_connected ||
           error == asio::error::bad_descriptor || error == websocket::error::closed ||
           error == boost::beast::error::timeout;
}

}  // namespace sorvane
