#pragma once
// JSON string literals as our peers read them: "/" written as \/, text
// outside ASCII left as UTF-8, and bytes that are not valid UTF-8 replaced by
// U+FFFD so that every text frame stays valid (a peer that checks UTF-8 would
// otherwise drop the connection, reconnect and get the same text again).
#include <string>
#include <string_view>

namespace sorvane {

// Appends the text as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonQuote(std::string_view text);

}  // namespace sorvane
