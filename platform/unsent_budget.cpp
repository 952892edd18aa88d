#include "platform/unsent_budget.h"

namespace sorvane {

TUnsentBudget& TUnsentBudget::Process() {
    static TUnsentBudget budget(kProcessLimit);
    return budget;
}

// The text's bytes count from its first holder to its last, however many
// threads take and let go of it meanwhile: its count changes in one atomic
// step, so exactly one holder sees it leave zero and one sees it reach zero.
void TUnsentBudget::ChargeShared(const SharedText& text, std::size_t entry_cost) {
    std::size_t cost = entry_cost;
    if (auto* holders = HoldersOf(text)) {
        if (holders->fetch_add(1, std::memory_order_relaxed) == 0) cost += text->size();
    } else {
        std::lock_guard lock(shared_mutex_);
        if (shared_[text.get()]++ == 0) cost += text->size();
    }
    Charge(cost);
}

void TUnsentBudget::ReleaseShared(const SharedText& text, std::size_t entry_cost) {
    std::size_t cost = entry_cost;
    if (auto* holders = HoldersOf(text)) {
        if (holders->fetch_sub(1, std::memory_order_relaxed) == 1) cost += text->size();
    } else {
        std::lock_guard lock(shared_mutex_);
        const auto found = shared_.find(text.get());
        if (found != shared_.end() && --found->second == 0) {
            shared_.erase(found);
            cost += text->size();
        }
    }
    Release(cost);
}

std::size_t TUnsentBudget::ShareOf(const SharedText& text) {
    std::size_t holders = 0;
    if (const auto* count = HoldersOf(text)) {
        holders = count->load(std::memory_order_relaxed);
    } else {
        std::lock_guard lock(shared_mutex_);
        const auto found = shared_.find(text.get());
        if (found != shared_.end()) holders = found->second;
    }
    return holders == 0 ? text->size() : text->size() / holders;
}

}  // namespace sorvane
