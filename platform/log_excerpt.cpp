#include "platform/log_excerpt.h"

namespace sorvane {
namespace {

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string log_excerpt(const std::string& text) {
    if (text.size() <= kLogExcerptBytes) return text;
    std::size_t cut = kLogExcerptBytes;
    // The byte at the cut starts the first character left out; step back
    // while it continues a character that began before the cut.
    while (cut > 0 && is_utf8_continuation(text[cut])) --cut;
    return text.substr(0, cut) + " ... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace sorvane
