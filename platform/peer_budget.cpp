#include "platform/peer_budget.h"

#include <algorithm>

namespace sorvane {

TPeerBudget::SourceId TPeerBudget::AddSource(Source source) {
    std::lock_guard lock(sources_mutex_);
    const SourceId id = next_source_++;
    sources_.emplace(id, std::move(source));
    return id;
}

void TPeerBudget::RemoveSource(SourceId id) {
    std::lock_guard lock(sources_mutex_);
    sources_.erase(id);
}

void TPeerBudget::Enforce() {
    // One round at a time; a thread that finds one under way leaves it the work.
    std::unique_lock lock(sources_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !Over()) return;
    std::vector<Holder> holders;
    for (const auto& [id, source] : sources_) source(holders);
    std::erase_if(holders, [](const Holder& holder) { return holder.exempt || holder.held == 0; });
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.held > b.held; });
    const std::size_t limit = Limit();
    const std::size_t target = limit / 4 * 3;
    for (const Holder& holder : holders) {
        if (Held() <= target) break;
        holder.close(Held(), limit);
    }
}

}  // namespace sorvane
