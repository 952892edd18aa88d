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
// Every other text is kept and goes out in its turn. Kept texts count against
// the owner's limit at their real cost, a fixed cost per text on top of its
// bytes, so that a peer that reads nothing is stopped by what it makes us hold,
// also when that is many tiny texts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvane {

using SharedText = std::shared_ptr<const std::string>;

class OutgoingQueue {
public:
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

    // The next text for the writer, or null when the writer may stop.
    SharedText Next();
    // The writer's current text has gone out.
    void Written();

    // Drops everything and gives the memory back; the connection is gone.
    void Clear();

    // The text Next gave last is a state: it has begun and cannot be replaced.
    bool CurrentIsState() const { return current_is_state_; }

    // The cost of the kept texts not yet written, the one being written included.
    std::size_t KeptCost() const { return kept_cost_; }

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
    Push Append(SharedText text);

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
};

}  // namespace sorvane
