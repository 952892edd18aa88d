/*
 * Checks UTF-8 one sequence at a time: Utf8SequenceLength gives each sequence's length or 0. The
 * check and the repair both walk the text with it, and the repair writes U+FFFD for each byte that
 * starts no valid sequence.
 */
#include "platform/utf8_text.h"

#include <cstdint>

namespace sorvane {

std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    // Leads 0xC0 and 0xC1 are refused, since they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0, a second byte below 0xA0 would be overlong; after 0xED, one above 0x9F would
        // encode U+D800 to U+DFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // After 0xF0, a second byte below 0x90 is overlong; after 0xF4, one above 0x8F passes
        // U+10FFFF. Leads above 0xF4 fall to the else.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid: E2 82 alone gives 0.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::size_t AppendUtf8OrReplacement(std::string& out, std::string_view text, std::size_t i) {
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
        // Only one byte is consumed, so a valid byte after it survives: C3 41 becomes U+FFFD then
        // "A".
        out += kReplacementCharacter;
        return 1;
    }
    out.append(text.substr(i, length));
    return length;
}

std::string WithInvalidUtf8Replaced(std::string_view text) {
    std::string out;
    // A little spare room, as each replaced byte grows to three.
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) i += AppendUtf8OrReplacement(out, text, i);
    return out;
}

}  // namespace sorvane
