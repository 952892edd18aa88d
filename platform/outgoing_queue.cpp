#include "platform/outgoing_queue.h"

#include <malloc.h>

namespace sorvane {

namespace {
constexpr std::size_t kGiveBackAbove = 1024 * 1024;
}  // namespace

void OutgoingQueue::GiveBackDropped(std::size_t dropped_cost) {
    if (dropped_cost > kGiveBackAbove) malloc_trim(0);
}

SharedText& OutgoingQueue::At(Position position) {
    return position < taken_.size() ? taken_[position] : waiting_[position - taken_.size()];
}

OutgoingQueue::Push OutgoingQueue::AddKept(SharedText text, std::size_t limit) {
    const std::size_t cost = CostOf(*text);
    if (kept_cost_ > 0 && kept_cost_ + cost > limit) return Push::over_limit;
    kept_cost_ += cost;
    return Append(std::move(text));
}

OutgoingQueue::Push OutgoingQueue::AddState(SharedText text, std::uint64_t version) {
    if (version < newest_state_) return Push::older;
    newest_state_ = version;
    if (state_pos_ != kNone) {
        At(state_pos_) = std::move(text);  // the older state is of no use any more
        return Push::queued;
    }
    state_pos_ = static_cast<Position>(taken_.size() + waiting_.size());
    return Append(std::move(text));
}

OutgoingQueue::Push OutgoingQueue::Append(SharedText text) {
    waiting_.push_back(std::move(text));
    if (writing_) return Push::queued;
    writing_ = true;
    return Push::start_writer;
}

SharedText OutgoingQueue::Next() {
    if (taken_pos_ == taken_.size()) {
        if (state_pos_ != kNone) state_pos_ -= static_cast<Position>(taken_.size());
        taken_.clear();
        taken_.swap(waiting_);
        taken_pos_ = 0;
    }
    if (taken_.empty()) {
        writing_ = false;
        if (taken_.capacity() > 16) taken_.shrink_to_fit();
        if (waiting_.capacity() > 16) waiting_.shrink_to_fit();
        return nullptr;
    }
    if (state_pos_ == taken_pos_) {  // it starts now and can no longer be replaced
        state_pos_ = kNone;
        current_is_state_ = true;
    }
    return taken_[taken_pos_];
}

void OutgoingQueue::Written() {
    if (taken_pos_ >= taken_.size()) return;  // cleared while the write was under way
    if (!current_is_state_) kept_cost_ -= CostOf(*taken_[taken_pos_]);
    current_is_state_ = false;
    taken_[taken_pos_].reset();
    ++taken_pos_;
}

void OutgoingQueue::Clear() {
    waiting_ = {};
    taken_ = {};
    taken_pos_ = 0;
    kept_cost_ = 0;
    writing_ = false;
    current_is_state_ = false;
    state_pos_ = kNone;
}

}  // namespace sorvane
