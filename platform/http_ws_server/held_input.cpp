/*
 * Keeps one connection's charge on the peer budget equal to held_ under mutex_, moving only the
 * difference on each Set. Drop and Next give back the whole amount, and input_ ties a drop to one
 * piece.
 */
#include "platform/http_ws_server/held_input.h"

namespace sorvane {

THeldInput::~THeldInput() { budget_.Release(held_); }

void THeldInput::Next() {
    std::lock_guard lock(mutex_);
    budget_.Release(held_);
    held_ = 0;
    ++input_;
    dropped_ = false;
}

void THeldInput::Set(std::size_t bytes) {
    bool grew = false;
    {
        std::lock_guard lock(mutex_);
        if (dropped_) return;
        grew = bytes > held_;
        if (grew) {
            budget_.Charge(bytes - held_);
        } else {
            budget_.Release(held_ - bytes);
        }
        held_ = bytes;
    }
    // Only growth can push the budget over, and the enforcing happens outside mutex_.
    if (grew) budget_.EnforceIfOver();
}

THeldInput::InputId THeldInput::Current() const {
    std::lock_guard lock(mutex_);
    return input_;
}

THeldInput::Look THeldInput::Now() const {
    std::lock_guard lock(mutex_);
    return {dropped_ ? 0 : held_, input_};
}

bool THeldInput::Drop(InputId input) {
    std::lock_guard lock(mutex_);
    if (input != input_ || dropped_ || held_ == 0) return false;
    budget_.Release(held_);
    held_ = 0;
    dropped_ = true;
    return true;
}

}  // namespace sorvane
