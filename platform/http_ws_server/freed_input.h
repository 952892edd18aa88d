#pragma once
// What the console's peers' unfinished input took comes back to the system
// when it ends. One request's or message's buffers are mostly too small to be
// worth a trim on their own (a browser's message is at most 64 KiB), yet a
// thousand of them ending together leave tens of MB in the allocator's
// arenas; so what they free is summed over the whole process and given back
// in steps of a few MB.
//
// Threads: any; call it after the buffers are freed, with no lock held.
#include <cstddef>

namespace sorvane {

void GiveBackFreedInput(std::size_t freed_bytes);

}  // namespace sorvane
