#include "platform/unsent_budget.h"

namespace sorvane {

TUnsentBudget& TUnsentBudget::Process() {
    static TUnsentBudget budget(kProcessLimit);
    return budget;
}

void TUnsentBudget::ChargeShared(const std::string& text, std::size_t entry_cost) {
    std::size_t cost = entry_cost;
    {
        std::lock_guard lock(shared_mutex_);
        if (shared_[&text]++ == 0) cost += text.size();
    }
    Charge(cost);
}

void TUnsentBudget::ReleaseShared(const std::string& text, std::size_t entry_cost) {
    std::size_t cost = entry_cost;
    {
        std::lock_guard lock(shared_mutex_);
        const auto found = shared_.find(&text);
        if (found != shared_.end() && --found->second == 0) {
            shared_.erase(found);
            cost += text.size();
        }
    }
    Release(cost);
}

std::size_t TUnsentBudget::ShareOf(const std::string& text) {
    std::lock_guard lock(shared_mutex_);
    const auto found = shared_.find(&text);
    return found == shared_.end() ? text.size() : text.size() / found->second;
}

}  // namespace sorvane
