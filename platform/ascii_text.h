#pragma once
// Names and numbers read by ASCII rules alone: header values, form fields,
// switches and configuration keys mean the same whatever the process's locale.
#include <string_view>

namespace sorvane {

// Equal apart from the letter case of A-Z; every other byte must match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// An order for maps whose keys ignore the letter case of A-Z.
struct LessIgnoringCase {
    bool operator()(std::string_view a, std::string_view b) const;
};

// A decimal whole number that fits an int, with an optional leading "+"; 0
// when the text is anything else (empty, blanks, other characters, too big).
int IntegerOrZero(std::string_view text);

}  // namespace sorvane
