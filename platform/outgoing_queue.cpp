#include "platform/outgoing_queue.h"

#include "platform/memory_give_back.h"
#include "platform/unsent_budget.h"

namespace sorvane {

namespace {
// Replaced place texts leave empty slots behind; past this many, and more
// than half the waiting slots, they are squeezed out, so that a peer that
// does not read holds slots in proportion to its places, not to its updates.
constexpr std::size_t kHolesBeforeCompacting = 16;

TUnsentBudget& Budget() { return TUnsentBudget::Process(); }
}  // namespace

void OutgoingQueue::GiveBackDropped(std::size_t dropped_cost) { GiveMemoryBack(dropped_cost); }

SharedText& OutgoingQueue::At(Position position) {
    return position < taken_.size() ? taken_[position] : waiting_[position - taken_.size()];
}

const SharedText& OutgoingQueue::At(Position position) const {
    return position < taken_.size() ? taken_[position] : waiting_[position - taken_.size()];
}

// The states are counted from the two that may be held, so that an idle
// connection carries no counter more; each only at its share, since every
// peer that a broadcast reached holds the same text.
std::size_t OutgoingQueue::Held() const {
    std::size_t held = kept_cost_;
    if (current_is_state_ && taken_pos_ < taken_.size()) held += ShareCost(taken_[taken_pos_]);
    if (state_pos_ != kNone) held += ShareCost(At(state_pos_));
    return held;
}

std::size_t OutgoingQueue::ShareCost(const SharedText& state) { return kCostPerText + Budget().ShareOf(state); }

OutgoingQueue::Push OutgoingQueue::AddKept(SharedText text, std::size_t limit) {
    const std::size_t cost = CostOf(*text);
    if (kept_cost_ > 0 && kept_cost_ + cost > limit) return Push::over_limit;
    kept_cost_ += cost;
    Budget().Charge(cost);
    return Append(std::move(text));
}

OutgoingQueue::Push OutgoingQueue::AddState(SharedText text, std::uint64_t version) {
    if (version < newest_state_) return Push::older;
    newest_state_ = version;
    ChargeState(text);
    if (state_pos_ != kNone) {
        SharedText& waiting = At(state_pos_);
        ReleaseState(waiting);
        waiting = std::move(text);  // the older state is of no use any more
        return Push::queued;
    }
    state_pos_ = static_cast<Position>(taken_.size() + waiting_.size());
    return Append(std::move(text));
}

OutgoingQueue::Push OutgoingQueue::AddPlace(SharedText text, const std::string& place) {
    if (!places_) places_ = std::make_unique<Places>();
    const auto found = places_->waiting.find(place);
    if (found != places_->waiting.end()) {
        const auto position = static_cast<Position>(found->second - places_->base);
        DropKept(At(position));
        if (position >= taken_.size()) ++places_->holes;
        places_->by_sequence.erase(found->second);
        places_->waiting.erase(found);
    }
    const std::uint64_t sequence = places_->base + taken_.size() + waiting_.size();
    places_->waiting.emplace(place, sequence);
    places_->by_sequence.emplace(sequence, place);
    const std::size_t cost = CostOf(*text);
    kept_cost_ += cost;
    Budget().Charge(cost);
    const Push push = Append(std::move(text));
    if (places_->holes > kHolesBeforeCompacting && places_->holes * 2 > waiting_.size()) CompactWaiting();
    return push;
}

void OutgoingQueue::DropKept(SharedText& text) {
    const std::size_t cost = CostOf(*text);
    kept_cost_ -= cost;
    Budget().Release(cost);
    text.reset();
}

void OutgoingQueue::ChargeState(const SharedText& text) { Budget().ChargeShared(text, kCostPerText); }

void OutgoingQueue::ReleaseState(const SharedText& text) { Budget().ReleaseShared(text, kCostPerText); }

// Renumbers what waits without its empty slots; the texts already taken over
// by the writer keep their places.
void OutgoingQueue::CompactWaiting() {
    const std::uint64_t first = places_->base + taken_.size();
    std::vector<SharedText> compacted;
    compacted.reserve(waiting_.size() - places_->holes);
    std::map<std::uint64_t, std::string> by_sequence(places_->by_sequence.begin(),
                                                     places_->by_sequence.lower_bound(first));
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        if (!waiting_[i]) continue;
        const auto from = static_cast<Position>(taken_.size() + i);
        const auto to = static_cast<Position>(taken_.size() + compacted.size());
        if (state_pos_ == from) state_pos_ = to;
        const auto place = places_->by_sequence.find(first + i);
        if (place != places_->by_sequence.end()) {
            places_->waiting[place->second] = first + compacted.size();
            by_sequence.emplace(first + compacted.size(), place->second);
        }
        compacted.push_back(std::move(waiting_[i]));
    }
    waiting_ = std::move(compacted);
    places_->by_sequence = std::move(by_sequence);
    places_->holes = 0;
}

OutgoingQueue::Push OutgoingQueue::Append(SharedText text) {
    waiting_.push_back(std::move(text));
    if (writing_) return Push::queued;
    writing_ = true;
    return Push::start_writer;
}

SharedText OutgoingQueue::Next() {
    for (;;) {
        if (taken_pos_ == taken_.size()) {
            if (state_pos_ != kNone) state_pos_ -= static_cast<Position>(taken_.size());
            if (places_) {
                places_->base += taken_.size();
                places_->holes = 0;
            }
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
        if (taken_[taken_pos_]) break;
        ++taken_pos_;  // the slot of a place text that a newer one replaced
    }
    if (state_pos_ == taken_pos_) {  // it starts now and can no longer be replaced
        state_pos_ = kNone;
        current_is_state_ = true;
    }
    Started(taken_pos_);
    return taken_[taken_pos_];
}

// A place text that starts can no longer be replaced.
void OutgoingQueue::Started(Position position) {
    if (!places_ || places_->by_sequence.empty()) return;
    const auto first = places_->by_sequence.begin();
    if (first->first != places_->base + position) return;
    places_->waiting.erase(first->second);
    places_->by_sequence.erase(first);
}

void OutgoingQueue::Written() {
    if (taken_pos_ >= taken_.size()) return;  // cleared while the write was under way
    if (current_is_state_) {
        ReleaseState(taken_[taken_pos_]);
        taken_[taken_pos_].reset();
    } else {
        DropKept(taken_[taken_pos_]);
    }
    current_is_state_ = false;
    ++taken_pos_;
}

void OutgoingQueue::Clear() {
    if (current_is_state_ && taken_pos_ < taken_.size()) ReleaseState(taken_[taken_pos_]);
    if (state_pos_ != kNone) ReleaseState(At(state_pos_));
    Budget().Release(kept_cost_);
    waiting_ = {};
    taken_ = {};
    taken_pos_ = 0;
    kept_cost_ = 0;
    writing_ = false;
    current_is_state_ = false;
    state_pos_ = kNone;
    places_.reset();
}

}  // namespace sorvane
