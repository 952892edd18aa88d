#pragma once
// The JSON texts of the browser updates, written without white space and with
// the members in a fixed order. Strings escape the solidus too, so a closing
// tag inside div_data reads "<\/". Characters outside ASCII stay as they are;
// bytes that are not valid UTF-8 become U+FFFD, because a browser drops a
// WebSocket whose text message is not valid UTF-8.
#include <string>
#include <utility>
#include <vector>

namespace sorvane {

// {"divs":[{"div_name":...,"div_data":...},...]} for (name, data) pairs.
std::string divs_update(const std::vector<std::pair<std::string, std::string>>& items);

// {"div_current_clients":"aktive Clients:<count>"}
std::string client_count_update(int count);

}  // namespace sorvane
