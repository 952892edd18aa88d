/*
 * Charge and Release count waiting events and bytes under one lock; stopped_ turns on at either
 * limit and turns off, reporting true, only once both are back below it.
 */
#include "platform/http_ws_server/inbound_budget.h"

namespace sorvane {

bool TInboundBudget::Charge(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    ++events_;
    bytes_ += bytes;
    if (over()) stopped_ = true;
    return !stopped_;
}

bool TInboundBudget::Release(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    --events_;
    bytes_ -= bytes;
    if (!stopped_ || over()) return false;
    stopped_ = false;
    return true;
}

}  // namespace sorvane
