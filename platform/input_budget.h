#pragma once
// What has come in from the peers of the whole process and is not finished
// yet: the unfinished messages of both client-channel protocols and of the
// console's WebSocket, and the console's HTTP requests whose head or body is
// still arriving, counted at what their buffers take as allocated. Each
// connection has its own limit for one message or request, but a peer that
// sends a byte now and then keeps its unfinished input for as long as it
// likes; so the process has one bound for all of them, beyond which the peers
// holding the most unfinished input are closed as at their own limits.
//
// Input that is complete is no longer counted, so a peer with nothing
// unfinished holds nothing here and is never closed by the bound.
//
// The limit, 64 MiB: a client's report or an operator's form is a few KB and
// mostly arrives in one read, so that it never counts at all; a thousand of
// them caught half-way at the same moment hold a few MB.
//
// Threads: as for every TPeerBudget.
#include <cstddef>

#include "platform/peer_budget.h"

namespace sorvane {

class TInputBudget : public TPeerBudget {
public:
    static constexpr std::size_t kProcessLimit = 64 * 1024 * 1024;

    // The one budget of the process.
    static TInputBudget& Process();

    explicit TInputBudget(std::size_t limit) : TPeerBudget(limit) {}

    // Input buffers of `freed` bytes are gone, in either server. What is
    // freed adds up over the whole process until giving it back to the
    // system is worth its cost, so that many peers that each held less than
    // that are given back too.
    static void GiveBack(std::size_t freed);
};

}  // namespace sorvane
