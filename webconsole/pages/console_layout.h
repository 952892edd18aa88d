#pragma once
// The layout of the two working pages (home and users): head with the jQuery
// includes and the two style blocks, body with navigation and main area.
#include <string>
#include <vector>

namespace sorvane::pages {

struct ConsolePage {
    std::string title;
    std::string file_version;
    std::string head_script;              // a part placed after the includes; empty for none
    std::vector<std::string> page_rules;  // the page's own style rules
    std::vector<std::string> main_lines;  // the content of the element "main"
};

std::string build_console_page(const ConsolePage& page);

}  // namespace sorvane::pages
