#include "platform/memory_give_back.h"

#include <malloc.h>

namespace sorvane {

namespace {
// Below this a trim costs more than it returns; it walks every arena.
constexpr std::size_t kGiveBackAbove = 1024 * 1024;
}  // namespace

void GiveMemoryBack(std::size_t freed_bytes) {
    if (freed_bytes > kGiveBackAbove) malloc_trim(0);
}

}  // namespace sorvane
