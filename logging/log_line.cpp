/*
 * Turns a log text into a single file line and gives the bytes that line takes, so the rate
 * limiter charges a line by its written size.
 */
#include "logging/log_line.h"

#include <algorithm>

namespace sorvane {
namespace {

bool needs_escape(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && c != '\t';
}

}  // namespace

std::string OneLogLine(const std::string& text) {
    // Most texts hold no control character and are returned as they are, without building a copy.
    if (std::none_of(text.begin(), text.end(), needs_escape)) return text;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (!needs_escape(c)) {
            out.push_back(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            // ESC, byte 0x1B, becomes the four characters \x1B: high nibble first, then the low.
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::size_t LogLineBytes(const std::string& text) {
    constexpr std::size_t kTimeStamp = 12;
    constexpr std::size_t kBlankAndLineEnd = 3;
    return kTimeStamp + kBlankAndLineEnd + OneLogLine(text).size();
}

}  // namespace sorvane
