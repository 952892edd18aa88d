#include "platform/input_budget.h"

#include <atomic>

#include "platform/memory_give_back.h"

namespace sorvane {

TInputBudget& TInputBudget::Process() {
    static TInputBudget budget(kProcessLimit);
    return budget;
}

void TInputBudget::GiveBack(std::size_t freed) {
    // Below this, one give-back costs more than it returns.
    constexpr std::size_t kWorthGivingBack = 1024 * 1024;
    // A buffer smaller than a page is never handed back on its own, and the
    // many small ones (every client's report) would share one counter.
    constexpr std::size_t kPage = 4096;
    static std::atomic<std::size_t> not_given_back{0};
    if (freed < kPage) return;
    if (not_given_back.fetch_add(freed, std::memory_order_relaxed) + freed <= kWorthGivingBack) return;
    GiveMemoryBack(not_given_back.exchange(0, std::memory_order_relaxed));
}

}  // namespace sorvane
