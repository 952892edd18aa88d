#pragma once
// MD5 (RFC 1321); only the Hixie-76 handshake answer needs it.
// Ours: Boost keeps its MD5 in a detail header, and OpenSSL would be a new library for this one answer.
#include <array>
#include <cstdint>
#include <string_view>

namespace sorvane {

std::array<std::uint8_t, 16> Md5Digest(std::string_view data);

}  // namespace sorvane
