#pragma once
#include <string>

namespace sorvane {

// One log call must stay one line: CR and LF in a text (user names and titles
// are logged as typed) become the two characters "\r" and "\n".
std::string OneLogLine(const std::string& text);

}  // namespace sorvane
