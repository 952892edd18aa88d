/*
 * Wraps Boost.Beast's ASCII case-insensitive compare and order, and reads whole numbers with
 * from_chars, which ignores the locale.
 */
#include "platform/ascii_text.h"

#include <charconv>

#include <boost/beast/core/string.hpp>

namespace sorvane {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

bool LessIgnoringCase::operator()(std::string_view a, std::string_view b) const { return boost::beast::iless{}(a, b); }

int IntegerOrZero(std::string_view text) {
    // A leading plus is dropped first because from_chars accepts only a minus sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return (error == std::errc() && end == text.data() + text.size() && !text.empty()) ? value : 0;
}

}  // namespace sorvane
