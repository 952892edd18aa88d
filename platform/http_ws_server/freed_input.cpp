#include "platform/http_ws_server/freed_input.h"

#include <atomic>

#include "platform/memory_give_back.h"

namespace sorvane {

namespace {
// A step costs one walk of the arenas; what is left below it stays with the
// allocator for the next buffers.
constexpr std::size_t kGiveBackStep = 4 * 1024 * 1024;

std::atomic<std::size_t> freed_since_give_back{0};
}  // namespace

void GiveBackFreedInput(std::size_t freed_bytes) {
    if (freed_bytes == 0) return;
    const std::size_t sum = freed_since_give_back.fetch_add(freed_bytes, std::memory_order_relaxed) + freed_bytes;
    if (sum < kGiveBackStep) return;
    // Only the thread that takes the sum gives it back; when another added to
    // it meanwhile, that one takes it.
    std::size_t expected = sum;
    if (freed_since_give_back.compare_exchange_strong(expected, 0, std::memory_order_relaxed)) GiveMemoryBack(sum);
}

}  // namespace sorvane
