#include "service/client_report.h"

#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/utf8_text.h"

namespace sorvane {
namespace {

using json = nlohmann::json;

// A value taken as text: strings give their content, other scalars their JSON
// text, arrays and objects nothing.
std::string value_as_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array() || value.is_object()) return {};
    return value.dump();
}

// Parses keeping only the first of duplicate member names, at every depth.
json parse_first_member_wins(const std::string& text) {
    std::vector<std::set<std::string>> seen;
    const json::parser_callback_t first_wins = [&seen](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                if (static_cast<std::size_t>(depth) >= seen.size()) seen.resize(static_cast<std::size_t>(depth) + 1);
                seen[static_cast<std::size_t>(depth)].clear();
                return true;
            case json::parse_event_t::key: {
                const std::size_t level = static_cast<std::size_t>(depth) - 1;
                if (level >= seen.size()) seen.resize(level + 1);
                return seen[level].insert(parsed.get<std::string>()).second;
            }
            default: return true;
        }
    };
    return json::parse(text, first_wins, false);
}

}  // namespace

std::optional<TClientReport> parse_client_report(const std::string& text) {
    // Text frames of the older Hixie-76 draft are not checked for UTF-8, and
    // the JSON parser refuses invalid bytes; read as U+FFFD they leave the
    // identifiers, which are ASCII, intact.
    const json parsed = IsValidUtf8(text) ? parse_first_member_wins(text)
                                          : parse_first_member_wins(WithInvalidUtf8Replaced(text));
    if (parsed.is_discarded()) return std::nullopt;
    if (!parsed.is_object()) throw std::runtime_error("the message is not a JSON object");
    TClientReport report;
    if (const auto guid = parsed.find("guid"); guid != parsed.end()) report.guid = value_as_text(*guid);
    if (const auto received = parsed.find("received"); received != parsed.end() && received->is_array()) {
        for (const json& element : *received) report.received.push_back(value_as_text(element));
    }
    if (const auto confirm = parsed.find("confirm"); confirm != parsed.end()) report.confirm = value_as_text(*confirm);
    return report;
}

}  // namespace sorvane
