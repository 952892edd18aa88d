#pragma once
// What the unfinished input of one console connection holds (a request whose
// head or body is still arriving, or a WebSocket message not yet whole), as
// charged to the process's TInputBudget. Each request or message is one piece
// of input with a number of its own, so that a close round that chose one
// piece never ends the piece after it, which may hold nothing.
//
// Threads: Next, Set and Current on the connection's strand; Now and Drop
// from any thread (a close round lists and drops while the strand runs on).
// One small lock orders them, so the budget never counts a charge twice or
// gets back one that a round has already taken. Set enforces the budget, so
// it must be called with no lock held.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/peer_budget.h"

namespace sorvane {

class THeldInput {
public:
    using InputId = std::uint64_t;
    struct Look {
        std::size_t held = 0;
        InputId input = 0;
    };

    explicit THeldInput(TPeerBudget& budget) : budget_(budget) {}
    ~THeldInput();
    THeldInput(const THeldInput&) = delete;
    THeldInput& operator=(const THeldInput&) = delete;

    // The piece under way is over, complete or ended: what it held is given
    // back, and the next piece holds nothing yet.
    void Next();
    // What the piece under way holds now, at its buffers' allocated size; 0
    // once it is complete. Nothing is charged once a round has dropped it.
    void Set(std::size_t bytes);
    InputId Current() const;

    Look Now() const;
    // Gives back all that piece holds and charges nothing more for it; false
    // when it is no longer under way or holds nothing, so there is nothing to close.
    bool Drop(InputId input);

private:
    TPeerBudget& budget_;
    mutable std::mutex mutex_;  // guards the three below
    std::size_t held_ = 0;
    InputId input_ = 0;
    bool dropped_ = false;
};

}  // namespace sorvane
