/*
 * Keeps one process-wide count of what peers make us hold and, past the limit, closes the largest
 * holders that the registered sources list. A round runs under sources_mutex_. If it ends still
 * over, it sets a pause that EnforceIfOver respects and wakes a thread, started the first time,
 * that reruns Enforce after each pause until a round ends under the limit or the budget is
 * destroyed.
 */
#include "platform/peer_budget.h"

#include <algorithm>

namespace sorvane {

TPeerBudget::SourceId TPeerBudget::AddSource(Source source) {
    std::lock_guard lock(sources_mutex_);
    const SourceId id = next_source_++;
    sources_.emplace(id, std::move(source));
    return id;
}

// Takes the mutex a round holds throughout, so it waits out a round that may still call this
// source.
void TPeerBudget::RemoveSource(SourceId id) {
    std::lock_guard lock(sources_mutex_);
    sources_.erase(id);
}

void TPeerBudget::Enforce() {
    // One round at a time; a thread that finds one under way leaves it the work.
    std::unique_lock lock(sources_mutex_, std::try_to_lock);
    // The try also fails while a source is being added or removed, and then this call does
    // nothing.
    if (!lock.owns_lock() || !Over()) return;
    std::vector<Holder> holders;
    for (const auto& [id, source] : sources_) source(holders);
    std::erase_if(holders, [](const Holder& holder) { return holder.exempt || holder.held == 0; });
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) { return a.held > b.held; });
    const std::size_t limit = Limit();
    // In integer steps a limit of 1000 gives 250 times 3, a target of 750.
    const std::size_t target = limit / 4 * 3;
    for (const Holder& holder : holders) {
        if (Held() <= target) break;
        holder.close(Held(), limit);
    }
    if (Over()) PauseAndRepeat();
}

bool TPeerBudget::Resting() const {
    return std::chrono::steady_clock::now().time_since_epoch().count() < pause_until_.load(std::memory_order_relaxed);
}

void TPeerBudget::PauseAndRepeat() {
    const auto until = std::chrono::steady_clock::now() + kPauseWhileOver;
    pause_until_.store(until.time_since_epoch().count(), std::memory_order_relaxed);
    // RepeatRounds lets go of repeat_mutex_ before it calls Enforce, so the two mutexes are never
    // taken in opposite orders.
    std::lock_guard lock(repeat_mutex_);
    if (repeat_stop_) return;
    repeat_due_ = true;
    if (!repeater_.joinable()) repeater_ = std::thread([this] { RepeatRounds(); });
    repeat_wake_.notify_one();
}

// Waits without waking while nothing is over, then runs one round per pause
// for as long as each ends over the limit.
void TPeerBudget::RepeatRounds() {
    std::unique_lock lock(repeat_mutex_);
    for (;;) {
        repeat_wake_.wait(lock, [this] { return repeat_due_ || repeat_stop_; });
        repeat_due_ = false;
        if (repeat_wake_.wait_for(lock, kPauseWhileOver, [this] { return repeat_stop_; })) return;
        lock.unlock();
        Enforce();
        lock.lock();
    }
}

void TPeerBudget::StopRepeating() {
    {
        std::lock_guard lock(repeat_mutex_);
        repeat_stop_ = true;
    }
    repeat_wake_.notify_all();
    if (repeater_.joinable()) repeater_.join();
}

TPeerBudget::~TPeerBudget() { StopRepeating(); }

}  // namespace sorvane
