/*
 * Builds the compact JSON update messages for the browser, passing every name and text through
 * JsonQuote so quoting and escaping follow one set of rules.
 */
#include "webconsole/update_json.h"

#include "platform/json_text.h"

namespace sorvane {

std::string divs_update(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out = "{\"divs\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A comma goes before every item but the first; an empty list gives {"divs":[]}.
        if (i) out.push_back(',');
        out += "{\"div_name\":" + JsonQuote(items[i].first) + ",\"div_data\":" + JsonQuote(items[i].second) + "}";
    }
    out += "]}";
    return out;
}

std::string client_count_update(int count) {
    return "{\"div_current_clients\":" + JsonQuote("aktive Clients:" + std::to_string(count)) + "}";
}

}  // namespace sorvane
