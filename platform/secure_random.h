#pragma once
// Bytes from the operating system's cryptographic generator (getrandom).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvane {

// Fills the buffer completely or throws std::system_error.
void FillSecureRandom(void* buffer, std::size_t size);
std::vector<std::uint8_t> SecureRandomBytes(std::size_t size);

}  // namespace sorvane
