/*
 * Fills buffers from getrandom, looping because one call may return fewer bytes than asked or be
 * interrupted.
 */
#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace sorvane {

void FillSecureRandom(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Any error other than an interruption ends the fill with its errno, and the bytes
            // already written stay in the buffer.
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
}

std::vector<std::uint8_t> SecureRandomBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    FillSecureRandom(bytes.data(), size);
    return bytes;
}

}  // namespace sorvane
