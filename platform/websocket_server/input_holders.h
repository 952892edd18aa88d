#pragma once
// The client channel's connections as the process's bound on unfinished
// input sees them when it is past its limit: each with what its unfinished
// input holds, to be closed as at its own limit for one message.
//
// A client's report on its way in is a little input that began a moment ago.
// Such input is spared, the smallest first, as long as all that is spared
// stays within a share of the limit: past that share, peers that keep their
// input small and young are ranked like any other, so none can escape the
// bound by staying small.
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/input_budget.h"

namespace sorvane {

class Session;

void ListInputHolders(const std::vector<std::shared_ptr<Session>>& sessions, std::size_t limit,
                      std::vector<TInputBudget::Holder>& holders);

}  // namespace sorvane
