#pragma once
#include <cstddef>
#include <string>

namespace sorvane {

// One log call must stay one readable text line: CR and LF in a text (user
// names and titles are logged as typed) become the two characters "\r" and
// "\n", and every other control character but tab (NUL, ESC, ...; anyone can
// send them over the console's WebSocket) becomes "\x" and two hexadecimal
// digits, so that neither a terminal nor grep takes the log for binary.
std::string OneLogLine(const std::string& text);

// The bytes a line of that text takes in the log file: its time stamp
// ("hh:nn:ss:zzz"), a blank, the text as OneLogLine writes it and CR LF.
std::size_t LogLineBytes(const std::string& text);

}  // namespace sorvane
