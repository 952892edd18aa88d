#pragma once
// How a text that anyone may send (a user name typed at login, a header, a
// request target, a browser's or client's message) goes into the log: whole up
// to kLogExcerptBytes, longer ones as their beginning and their size, so that
// nobody can fill the disk through the log. Operators' own texts stay whole.
#include <cstddef>
#include <string>

namespace sorvane {

inline constexpr std::size_t kLogExcerptBytes = 1000;

// The text itself when it has at most kLogExcerptBytes bytes; else its first
// kLogExcerptBytes bytes, fewer when that would split a UTF-8 character,
// followed by " ... (N bytes)" with the whole size.
std::string log_excerpt(const std::string& text);

}  // namespace sorvane
