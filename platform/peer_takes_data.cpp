/*
 * Asks the kernel's TCP_INFO for one socket whether its peer reads: yes when nothing sent is
 * unacknowledged and nothing waits unsent, or when data went out within the window.
 */
#include "platform/peer_takes_data.h"

#include <linux/tcp.h>  // its tcp_info knows what waits unsent
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace sorvane {

bool PeerTakesData(int socket_handle) {
    if (socket_handle < 0) return false;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(socket_handle, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    // A shorter struct from the kernel lacks the unsent count, and then only the timing is judged.
    const bool knows_unsent = size >= offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes;
    if (knows_unsent && info.tcpi_unacked == 0 && info.tcpi_notsent_bytes == 0) return true;
    return info.tcpi_last_data_sent < std::chrono::milliseconds(kPeerReadingWindow).count();
}

}  // namespace sorvane
