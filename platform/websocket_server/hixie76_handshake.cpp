/*
 * Computes the Hixie-76 handshake answer and the response that carries it. Each key header is
 * reduced to a 32-bit number, and the two numbers are written big-endian ahead of the eight key
 * bytes. The MD5 of those 16 bytes is the answer, appended after the 101 response headers. A
 * malformed key or a wrong key3 length gives no answer at all, and the caller treats that as a
 * refusal.
 */
#include "platform/websocket_server/hixie76_handshake.h"

#include "platform/websocket_server/md5.h"

namespace sorvane {

std::optional<std::uint32_t> Hixie76KeyNumber(std::string_view key) {
    std::uint64_t number = 0;
    std::uint64_t blanks = 0;
    for (const char c : key) {
        if (c >= '0' && c <= '9') {
            number = number * 10 + std::uint64_t(c - '0');
            // Checked after every digit, the bound keeps number far below the 64-bit limit, so one
            // more multiply by ten plus a digit cannot wrap, however many digits the key has.
            if (number > 0xFFFFFFFFull * 0xFFFFull) return std::nullopt;  // far beyond any valid key
        } else if (c == ' ') {
            ++blanks;
        }
    }
    // Example: digits 12 with two blanks give 6, while digits 13 with two blanks leave a remainder
    // and the key is refused; a key without blanks is refused before any division by zero.
    if (blanks == 0 || number % blanks != 0) return std::nullopt;
    const std::uint64_t result = number / blanks;
    if (result > 0xFFFFFFFFull) return std::nullopt;
    return std::uint32_t(result);
}

std::optional<std::string> Hixie76Answer(std::string_view key1, std::string_view key2, std::string_view key3) {
    const auto number1 = Hixie76KeyNumber(key1);
    const auto number2 = Hixie76KeyNumber(key2);
    if (!number1 || !number2 || key3.size() != kHixie76KeyBytes) return std::nullopt;

    std::string challenge;
    for (const std::uint32_t number : {*number1, *number2}) {
        // Each number goes out most significant byte first: 0x01020304 gives the bytes 01 02 03
        // 04.
        for (int shift = 24; shift >= 0; shift -= 8) challenge.push_back(char((number >> shift) & 0xFF));
    }
    challenge.append(key3);
    const auto digest = Md5Digest(challenge);
    return std::string(digest.begin(), digest.end());
}

std::string Hixie76Response(const Hixie76Request& request, const std::string& answer) {
    std::string response =
        "HTTP/1.1 101 WebSocket Protocol Handshake\r\n"
        "Upgrade: WebSocket\r\n"
        "Connection: Upgrade\r\n";
    if (!request.origin.empty()) response += "Sec-WebSocket-Origin: " + request.origin + "\r\n";
    response += "Sec-WebSocket-Location: ws://" + request.host + request.resource + "\r\n";
    if (!request.protocol.empty()) response += "Sec-WebSocket-Protocol: " + request.protocol + "\r\n";
    response += "\r\n";
    response += answer;
    return response;
}

}  // namespace sorvane
