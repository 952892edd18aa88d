#pragma once
// Decoding of request targets and of application/x-www-form-urlencoded text.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane {

using TParamList = std::vector<std::pair<std::string, std::string>>;

// Resolves "%XX" escapes; a "%" not followed by two hexadecimal digits stays as
// it is. With plus_as_blank, "+" reads as a blank (form fields, not paths).
std::string PercentDecode(std::string_view text, bool plus_as_blank);

// The fields of a form-encoded text ("a=1&b=2"), decoded, in their order.
// A field without "=" has an empty value; empty pieces between "&" are skipped.
void AppendFormFields(std::string_view text, TParamList& into);

// How many fields AppendFormFields would read from the text, without decoding
// any of them.
std::size_t CountFormFields(std::string_view text);

}  // namespace sorvane
