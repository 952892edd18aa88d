#include "webconsole/update_json.h"

#include "platform/json_text.h"

namespace sorvane {

std::string json_quote(std::string_view text) { return JsonQuote(text); }

std::string divs_update(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out = "{\"divs\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        out += "{\"div_name\":" + json_quote(items[i].first) + ",\"div_data\":" + json_quote(items[i].second) + "}";
    }
    out += "]}";
    return out;
}

std::string client_count_update(int count) {
    return "{\"div_current_clients\":" + json_quote("aktive Clients:" + std::to_string(count)) + "}";
}

}  // namespace sorvane
