#include "platform/websocket_server/input_holders.h"

#include <algorithm>
#include <chrono>

#include "platform/websocket_server/session.h"

namespace sorvane {

namespace {
// Input that began less than this ago may still be a report arriving.
constexpr std::chrono::milliseconds kYoungInput{1000};
// What the spared input may hold together: this part of the limit.
constexpr std::size_t kSparedPartOfLimit = 8;
}  // namespace

void ListInputHolders(const std::vector<std::shared_ptr<Session>>& sessions, std::size_t limit,
                      std::vector<TInputBudget::Holder>& holders) {
    std::vector<std::size_t> young;  // positions in holders
    for (const auto& session : sessions) {
        const std::size_t held = session->InputHeld();
        if (held == 0) continue;
        if (session->InputAge() < kYoungInput) young.push_back(holders.size());
        holders.push_back({held, [session](std::size_t, std::size_t) { session->CloseInputOverBudget(); }});
    }
    std::sort(young.begin(), young.end(),
              [&holders](std::size_t a, std::size_t b) { return holders[a].held < holders[b].held; });
    std::size_t spared = 0;
    for (const std::size_t position : young) {
        spared += holders[position].held;
        if (spared > limit / kSparedPartOfLimit) break;
        holders[position].exempt = true;
    }
}

}  // namespace sorvane
