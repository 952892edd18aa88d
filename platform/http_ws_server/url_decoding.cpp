/*
 * Percent-decodes text and splits form-encoded text into name/value pairs. CountFormFields walks
 * the same '&' pieces without decoding, so a caller can size or refuse a list before
 * AppendFormFields fills it.
 */
#include "platform/http_ws_server/url_decoding.h"

namespace sorvane {
namespace {

// Returns -1 for any other character, which makes PercentDecode keep the '%' as it is.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plus_as_blank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must be present: "%4" at the end of the text stays literal.
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For example, "%2B" gives 2*16+11 = 43, a '+', which is not then read as a blank
                // because the escape is consumed here.
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_as_blank && c == '+' ? ' ' : c);
    }
    return out;
}

void AppendFormFields(std::string_view text, TParamList& into) {
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            into.emplace_back(PercentDecode(piece, true), std::string{});
        } else {
            into.emplace_back(PercentDecode(piece.substr(0, eq), true), PercentDecode(piece.substr(eq + 1), true));
        }
    }
}

std::size_t CountFormFields(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        // amp == 0 marks an empty piece, the only kind AppendFormFields skips; npos counts the
        // last piece, which is never empty here because the text is not.
        if (amp != 0) ++count;
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    }
    return count;
}

}  // namespace sorvane
