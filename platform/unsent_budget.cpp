#include "platform/unsent_budget.h"

#include <algorithm>

namespace sorvane {

TUnsentBudget& TUnsentBudget::Process() {
    static TUnsentBudget budget(kProcessLimit);
    return budget;
}

TUnsentBudget::SourceId TUnsentBudget::AddSource(Source source) {
    std::lock_guard lock(sources_mutex_);
    const SourceId id = next_source_++;
    sources_.emplace(id, std::move(source));
    return id;
}

void TUnsentBudget::RemoveSource(SourceId id) {
    std::lock_guard lock(sources_mutex_);
    sources_.erase(id);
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

void TUnsentBudget::Enforce() {
    // One round at a time; a thread that finds one under way leaves it the work.
    std::unique_lock lock(sources_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !Over()) return;
    std::vector<Holder> holders;
    for (const auto& [id, source] : sources_) source(holders);
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.held > b.held; });
    const std::size_t limit = Limit();
    const std::size_t target = limit / 4 * 3;
    for (const Holder& holder : holders) {
        if (Held() <= target || holder.held == 0) break;
        holder.close(Held(), limit);
    }
}

}  // namespace sorvane
