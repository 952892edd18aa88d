#include "platform/websocket_server/send_queue.h"

namespace sorvane {

SendQueue::Push SendQueue::Add(SharedText text) {
    if (unsent_ + text->size() > max_unsent_) return Push::over_limit;
    unsent_ += text->size();
    waiting_.push_back(std::move(text));
    if (writing_) return Push::queued;
    writing_ = true;
    return Push::start_writer;
}

SharedText SendQueue::Next() {
    if (taken_pos_ == taken_.size()) {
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
    return taken_[taken_pos_];
}

void SendQueue::Written() {
    if (taken_pos_ >= taken_.size()) return;  // cleared while the write was under way
    unsent_ -= taken_[taken_pos_]->size();
    taken_[taken_pos_].reset();
    ++taken_pos_;
}

void SendQueue::Clear() {
    waiting_ = {};
    taken_ = {};
    taken_pos_ = 0;
    unsent_ = 0;
    writing_ = false;
}

}  // namespace sorvane
