#pragma once
// JSON sets no range for numbers, but the JSON library refuses one that a
// double cannot hold (1e400), and with it the whole text.
#include <string>
#include <string_view>

namespace sorvane {

// The text with every number beyond a double's range that stands as a value
// written as a string of the same characters instead, so that the library
// reads it and its text is the number's JSON text. Everything else, numbers
// in range included, stays as it is; such a number where a member name
// belongs stays too, so that a text that was not JSON does not become JSON.
std::string WithOverflowingNumbersAsStrings(std::string_view text);

}  // namespace sorvane
