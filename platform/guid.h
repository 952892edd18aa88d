#pragma once
// Random (version 4) GUIDs from the operating system's generator.
#include <string>

namespace sorvane {

// 36 upper-case characters in groups 8-4-4-4-12, no braces.
std::string NewGuidHyphenated();
// 32 upper-case hexadecimal digits, no braces, no hyphens.
std::string NewGuidCompact();

}  // namespace sorvane
