#pragma once
// Whether the peer on a TCP connection takes what we send it, as the kernel
// knows it: data went out to it in the last few seconds, or all that was
// handed to the socket has been acknowledged (what still waits, waits with
// us). A peer that does not read closes its window, and from then on nothing
// goes out to it but the kernel's probes, which carry no data.
//
// This is what the process's bound on what waits asks before it closes a
// peer as not reading: a client that takes a large list slowly is never one.
// A peer that has just connected and then stopped reading counts as reading
// for the window, and is judged once it has passed.
//
// Threads: any. The socket is named by its descriptor, read while its
// connection may be closing on its own thread; a descriptor closed meanwhile
// gives false, and one taken again by a new socket speaks for a connection
// that holds nothing any more, which no bound closes.
#include <chrono>

namespace sorvane {

constexpr std::chrono::seconds kPeerReadingWindow{3};

bool PeerTakesData(int socket_handle);

}  // namespace sorvane
