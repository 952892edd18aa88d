#pragma once
// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above
// U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>

namespace sorvane {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence that starts at text[i], or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

bool IsValidUtf8(std::string_view text);

// Appends the valid sequence that starts at text[i], or U+FFFD for the one
// byte there when none does; returns the number of bytes read.
std::size_t AppendUtf8OrReplacement(std::string& out, std::string_view text, std::size_t i);

// The text with every byte that is not part of a valid sequence read as
// U+FFFD; valid text comes back unchanged.
std::string WithInvalidUtf8Replaced(std::string_view text);

}  // namespace sorvane
