// Text helpers shared by every page builder: line joining and escaping.
#include <cstdio>

#include "webconsole/pages/page_builders.h"

namespace sorvane::pages {

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// The output reserves the input size; escapes only ever make it longer.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Escaping first leaves CR and LF untouched, so the "<br>" added afterwards is not itself escaped;
// "a\r\nb" becomes "a<br>b".
std::string html_escape_message(std::string_view text) {
    const std::string escaped = html_escape(text);
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') {
            out += "<br>";
            ++i;
        } else {
            out += escaped[i];
        }
    }
    return out;
}

namespace {

std::string unicode_escape(unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", code);
    return buffer;
}

// U+2028 and U+2029 end a line in older JavaScript engines; as UTF-8 they are
// E2 80 A8 and E2 80 A9.
bool is_line_separator_at(std::string_view text, std::size_t i) {
    // The i + 2 test makes sure all three bytes exist before any of them is read.
    return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
           static_cast<unsigned char>(text[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
}

}  // namespace

std::string js_string_literal(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_line_separator_at(text, i)) {
            out += unicode_escape(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
            // Skips the two bytes already covered by the escape.
            i += 2;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || c == '\'' || c == '<' || c == '>' || c == '&') {
            out += unicode_escape(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace sorvane::pages
