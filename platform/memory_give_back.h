#pragma once
// glibc keeps what a thread freed in that thread's arena, and a burst of
// large buffers freed at once (peers that piled up output or input and then
// left) would stay held by the process for good. After such a burst the
// owner calls this, outside its locks: past a megabyte freed it hands every
// free page of every arena back to the system.
#include <cstddef>

namespace sorvane {

void GiveMemoryBack(std::size_t freed_bytes);

}  // namespace sorvane
