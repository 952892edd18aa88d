// Shared pieces of the console's two tables.
#include "webconsole/pages/table_parts.h"

namespace sorvane::pages {

// Header cells carry the class element plus the column's class; header texts go in as given, so
// they must already be HTML.
std::vector<std::string> table_start_lines(const std::vector<TableColumn>& columns) {
    std::vector<std::string> lines = {
        "<table border=\"0\" class=\"hover_tr\" style=\"width:100%\">",
        "<thead>",
        "<tr>",
    };
    for (const auto& column : columns) {
        lines.push_back(std::string("<th scope=\"col\" class=\"element ") + column.css_class + "\">" + column.header +
                        "</th>");
    }
    lines.insert(lines.end(), {"</tr>", "</thead>", "<tbody>"});
    return lines;
}

std::string empty_table_row(const std::string& text) {
    // The row spans nine columns whichever table uses it; the text goes in unescaped.
    return "<tr><td colspan=\"9\" class=\"element\">" + text + "</td></tr>";
}

const std::vector<std::string>& table_end_lines() {
    // Built once and shared by reference.
    static const std::vector<std::string> lines = {"</tbody>", "</table>"};
    return lines;
}

}  // namespace sorvane::pages
