#include "platform/memory_give_back.h"

#include <malloc.h>

namespace sorvane {

namespace {
// Below this a trim costs more than it returns; it walks every arena.
constexpr std::size_t kGiveBackAbove = 1024 * 1024;

// Under a sanitizer every allocation is the sanitizer's, and glibc's arenas
// are never set up: a trim there gives nothing back, and two of them at once
// race in glibc's lazy start of its arenas and read a null arena.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcAllocates = false;
#else
constexpr bool kGlibcAllocates = true;
#endif
}  // namespace

void GiveMemoryBack(std::size_t freed_bytes) {
    if (kGlibcAllocates && freed_bytes > kGiveBackAbove) malloc_trim(0);
}

}  // namespace sorvane
