#pragma once
// The texts waiting to go out on one connection, in order, counted at what
// they cost us. Both network servers use it; the owner serialises every call
// (the client server with a lock, a browser link on its strand).
//
// A state text holds a whole state (the clients' message list, the page's
// alarm table) and carries a version, higher meaning newer. One older than a
// state already taken is refused, and while a state still waits unstarted a
// newer one takes its place: at most two wait (one being written, the newest
// behind it), however many come and however large they are, and the peer
// never gets an older state after a newer one.
//
// A place text replaces the whole content of one place on the page (the
// client count, one message's counters): one of the same place that still
// waits unstarted is dropped, and the new one goes to the back, behind every
// text queued before it, so that texts of different places keep their order
// and a peer that reads ends on the newest text of every place. A peer that
// does not read holds at most one text per place.
//
// Every other text is kept and goes out in its turn. Kept and place texts
// count against the owner's limit at their real cost, a fixed cost per text on
// top of its bytes, so that a peer that reads nothing is stopped by what it
// makes us hold, also when that is many tiny texts.
//
// Everything a queue holds also counts in the process's TUnsentBudget: kept
// and place texts as above, states at the fixed cost per entry and their
// bytes once, since one state text goes to every peer. After an Add, the owner
// calls TUnsentBudget::Process().EnforceIfOver() outside its lock.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/shared_text.h"

namespace sorvane {

class OutgoingQueue {
public:
    OutgoingQueue() = default;
    ~OutgoingQueue() { Clear(); }
    OutgoingQueue(const OutgoingQueue&) = delete;
    OutgoingQueue& operator=(const OutgoingQueue&) = delete;

    // What a kept text costs besides its bytes: its slot, the shared pointer's
    // control block with the string, the allocator's headers.
    static constexpr std::size_t kCostPerText = 128;
    static std::size_t CostOf(const std::string& text) { return kCostPerText + text.size(); }

    enum class Push { queued, start_writer, older, over_limit };

    // Over the limit nothing is queued: the kept texts already waiting and this
    // one would cost more than `limit`, so the peer does not read. A kept text
    // alone is never over the limit, whatever its size. (The limit is the
    // server's, passed in rather than held by each of thousands of queues.)
    Push AddKept(SharedText text, std::size_t limit);
    // `older` when a state of a higher version has been taken already: nothing
    // is queued then.
    Push AddState(SharedText text, std::uint64_t version);
    // A text for one place, named by `place`; never over the limit, since a
    // peer holds one per place at most.
    Push AddPlace(SharedText text, const std::string& place);

    // The next text for the writer, or null when the writer may stop.
    SharedText Next();
    // The writer's current text has gone out.
    void Written();

    // Drops everything and gives the memory back; the connection is gone.
    void Clear();

    // The text Next gave last is a state: it has begun and cannot be replaced.
    bool CurrentIsState() const { return current_is_state_; }

    // The cost of the kept and place texts not yet written, the one being
    // written included.
    std::size_t KeptCost() const { return kept_cost_; }
    // What the peer holds, a state at its share of the text that all its
    // holders hold: whom to close first when the process holds too much.
    std::size_t Held() const;

    // After Clear dropped kept texts of that cost: many small texts freed at
    // once stay with the allocator's arenas of the threads that made them, so
    // a peer that piled them up has them handed back to the system, and its
    // memory goes with it. Call it outside the owner's lock.
    static void GiveBackDropped(std::size_t dropped_cost);

private:
    // Positions in 32 bits keep an idle connection as small as it was: the
    // limit lets no queue come near four billion texts.
    using Position = std::uint32_t;
    static constexpr Position kNone = static_cast<Position>(-1);
    SharedText& At(Position position);
    const SharedText& At(Position position) const;
    Push Append(SharedText text);
    void ChargeState(const SharedText& text);
    void ReleaseState(const SharedText& text);
    static std::size_t ShareCost(const SharedText& state);
    void DropKept(SharedText& text);
    // Place texts: which waits for which place, by sequence number (the
    // position counted from the first text ever queued), so that positions
    // stay right when the writer takes the waiting texts over. Only peers
    // that get place texts have it.
    struct Places {
        std::uint64_t base = 0;  // the sequence number of taken_[0]
        std::unordered_map<std::string, std::uint64_t> waiting;
        std::map<std::uint64_t, std::string> by_sequence;
        std::size_t holes = 0;  // replaced texts' empty slots in waiting_
    };
    void Started(Position position);
    void CompactWaiting();

    std::size_t kept_cost_ = 0;
    std::uint64_t newest_state_ = 0;
    bool writing_ = false;
    bool current_is_state_ = false;  // the text being written is a state
    // Two vectors instead of a deque: an idle connection keeps no block.
    std::vector<SharedText> waiting_;
    std::vector<SharedText> taken_;
    Position taken_pos_ = 0;
    // Where the state that has not started yet stands, counted through taken_
    // and then waiting_; kNone when there is none.
    Position state_pos_ = kNone;
    std::unique_ptr<Places> places_;
};

}  // namespace sorvane
