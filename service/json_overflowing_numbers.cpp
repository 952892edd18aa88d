/*
 * Rewrites JSON text so that numbers too large for a double reach the parser as strings. A single
 * pass copies the text. A quoted string is copied whole up to its closing quote, so digits inside
 * it are never touched. A run of number characters that starts with '-' or a digit is wrapped in
 * quotes only when it is a well-formed JSON number, strtod turns it into infinity, and no ':'
 * follows it. So {"a":1e400} becomes {"a":"1e400"}, while {"a":1e300} and the name-position 1e400
 * in {1e400:1} are copied unchanged.
 */
#include "service/json_overflowing_numbers.h"

#include <cmath>
#include <cstdlib>

namespace sorvane {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// '+', '.', 'e' and 'E' count too, so 1e+400 is taken as one token; a run such as 1-2 is also
// taken whole, then fails IsJsonNumber and is copied as it is.
bool IsNumberCharacter(char c) { return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

std::size_t SkipDigits(std::string_view text, std::size_t i) {
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, and nothing more.
bool IsJsonNumber(std::string_view token) {
    std::size_t i = 0;
    if (i < token.size() && token[i] == '-') ++i;
    if (i == token.size() || !IsDigit(token[i])) return false;
    // A leading 0 takes only itself, so in 012 the scan stops at the 1 and the final size check
    // fails.
    i = token[i] == '0' ? i + 1 : SkipDigits(token, i);
    if (i < token.size() && token[i] == '.') {
        const std::size_t digits = ++i;
        i = SkipDigits(token, i);
        if (i == digits) return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        const std::size_t digits = i;
        i = SkipDigits(token, i);
        if (i == digits) return false;
    }
    return i == token.size();
}

// As the library converts it: strtod, whose decimal point is '.' in the "C"
// locale that the program never leaves.
bool IsBeyondDoubleRange(std::string_view number) {
    const std::string terminated(number);
    // Only overflow counts: strtod gives infinity for 1e400, but 1e-400 underflows to a finite
    // value and stays a number.
    return !std::isfinite(std::strtod(terminated.c_str(), nullptr));
}

bool NameFollows(std::string_view text, std::size_t i) {
    while (i < text.size() && IsJsonSpace(text[i])) ++i;
    return i < text.size() && text[i] == ':';
}

// The end of the string that begins at text[begin], a quote; the end of the
// text when it is not closed.
std::size_t StringEnd(std::string_view text, std::size_t begin) {
    for (std::size_t i = begin + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

std::size_t NumberEnd(std::string_view text, std::size_t begin) {
    std::size_t i = begin;
    while (i < text.size() && IsNumberCharacter(text[i])) ++i;
    return i;
}

}  // namespace

std::string WithOverflowingNumbersAsStrings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = StringEnd(text, i);
            out.append(text, i, end - i);
            i = end;
        } else if (c == '-' || IsDigit(c)) {
            const std::size_t end = NumberEnd(text, i);
            const std::string_view token = text.substr(i, end - i);
            if (IsJsonNumber(token) && IsBeyondDoubleRange(token) && !NameFollows(text, end)) {
                out.append(1, '"').append(token).append(1, '"');
            } else {
                out.append(token);
            }
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

}  // namespace sorvane
