#pragma once
// The opening handshake of the older Hixie-76 WebSocket draft: the client sends
// Sec-WebSocket-Key1/Key2 and eight key bytes after its headers; the server
// proves it understood by answering with an MD5 over the two key numbers and
// those bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane {

inline constexpr std::size_t kHixie76KeyBytes = 8;

// The key's digits read as one number, divided by the count of its blanks;
// nothing when the key has no blank, does not divide evenly or overflows.
std::optional<std::uint32_t> Hixie76KeyNumber(std::string_view key);

// The 16-byte answer; nothing when a key is malformed or key3 is not 8 bytes.
std::optional<std::string> Hixie76Answer(std::string_view key1, std::string_view key2, std::string_view key3);

struct Hixie76Request {
    std::string host;
    std::string resource;  // the request target
    std::string origin;
    std::string protocol;  // Sec-WebSocket-Protocol, echoed when present
};

// The server's 101 response, the answer bytes included.
std::string Hixie76Response(const Hixie76Request& request, const std::string& answer);

}  // namespace sorvane
