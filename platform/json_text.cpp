/*
 * Writes text as a quoted JSON string: bytes below 0x80 go through a fixed escape switch, and each
 * byte from 0x80 up starts a call to AppendUtf8OrReplacement, which appends output and reports how
 * many input bytes it used.
 */
#include "platform/json_text.h"

#include <cstdio>

#include "platform/utf8_text.h"

namespace sorvane {
namespace {

void append_escaped_ascii(std::string& out, char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                out += buffer;
            } else {
                out.push_back(c);
            }
    }
}

}  // namespace

// Ours, not nlohmann::json's dump(): that never writes "/" as \/, so every text the peers get would change.
void AppendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            append_escaped_ascii(out, text[i]);
            ++i;
            continue;
        }
        i += AppendUtf8OrReplacement(out, text, i);
    }
    out.push_back('"');
}

std::string JsonQuote(std::string_view text) {
    std::string out;
    // Reserves an eighth more for escapes plus the two quotes, so 80 bytes reserve 92; more
    // escapes just let the string grow.
    out.reserve(text.size() + text.size() / 8 + 2);
    AppendJsonString(out, text);
    return out;
}

}  // namespace sorvane
