/*
 * Builds version 4 GUIDs: random_uuid_bytes fills 16 bytes from the secure generator and stamps
 * the version and variant bits, and to_hex renders them in upper-case hex, with or without
 * hyphens.
 */
#include "platform/guid.h"

#include <array>
#include <cstdint>

#include "platform/secure_random.h"

namespace sorvane {
namespace {

std::array<std::uint8_t, 16> random_uuid_bytes() {
    std::array<std::uint8_t, 16> b{};
    FillSecureRandom(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return b;
}

std::string to_hex(const std::array<std::uint8_t, 16>& b, bool hyphens) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 digit groups.
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 0x0F]);
    }
    return out;
}

}  // namespace

std::string NewGuidHyphenated() { return to_hex(random_uuid_bytes(), true); }
std::string NewGuidCompact() { return to_hex(random_uuid_bytes(), false); }

}  // namespace sorvane
