/*
 * Texts wait in two vectors: Add appends to waiting_, and Next, once taken_ is used up, swaps
 * waiting_ into taken_ and hands its entries out in order, while Written releases the current one
 * and moves on.
 */
#include "platform/websocket_server/send_queue.h"

namespace sorvane {

SharedText& SendQueue::At(std::size_t position) {
    // A position counts through taken_ first and then waiting_.
    return position < taken_.size() ? taken_[position] : waiting_[position - taken_.size()];
}

SendQueue::Push SendQueue::Add(SharedText text, TWriteKind kind, std::size_t max_kept) {
    if (kind == TWriteKind::replaceable) {
        if (replaceable_pos_ != kNone) {
            // Replaceable texts never count in kept_unsent_, so the swap changes no count.
            At(replaceable_pos_) = std::move(text);  // the older state is of no use any more
            return Push::queued;
        }
        replaceable_pos_ = taken_.size() + waiting_.size();
    } else {
        // With 60 kept bytes unsent and max_kept 100, a 50-byte text gives 110 and is refused;
        // with none unsent, any size passes.
        if (kept_unsent_ > 0 && kept_unsent_ + text->size() > max_kept) return Push::over_limit;
        kept_unsent_ += text->size();
    }
    waiting_.push_back(std::move(text));
    if (writing_) return Push::queued;
    writing_ = true;
    return Push::start_writer;
}

SharedText SendQueue::Next() {
    if (taken_pos_ == taken_.size()) {
        // The position moves with the swap: with 3 taken_ texts, position 5 becomes 2.
        if (replaceable_pos_ != kNone) replaceable_pos_ -= taken_.size();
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
    // The flag tells Written not to subtract this text from kept_unsent_.
    if (replaceable_pos_ == taken_pos_) {  // it starts now and can no longer be replaced
        replaceable_pos_ = kNone;
        current_replaceable_ = true;
    }
    return taken_[taken_pos_];
}

void SendQueue::Written() {
    // Clear ran during the write, so there is nothing to release.
    if (taken_pos_ >= taken_.size()) return;  // cleared while the write was under way
    if (!current_replaceable_) kept_unsent_ -= taken_[taken_pos_]->size();
    current_replaceable_ = false;
    taken_[taken_pos_].reset();
    ++taken_pos_;
}

void SendQueue::Clear() {
    waiting_ = {};
    taken_ = {};
    taken_pos_ = 0;
    kept_unsent_ = 0;
    writing_ = false;
    current_replaceable_ = false;
    replaceable_pos_ = kNone;
}

}  // namespace sorvane
