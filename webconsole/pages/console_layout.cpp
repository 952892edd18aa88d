// The layout of the home and users pages.
#include "webconsole/pages/console_layout.h"

#include "webconsole/pages/page_builders.h"

namespace sorvane::pages {

namespace {

// Rules the home and users pages both carry; no two set the same property of
// the same element, so their order is free.
const std::vector<std::string>& shared_page_rules() {
    // Built once on first call and handed out by reference, so each page copies the rules only
    // into its own line list.
    static const std::vector<std::string> rules = {
        "table {border-collapse: collapse; width: 100%;}",
        "td, th {padding: 0.2em 0.2em; text-align: left; vertical-align: top;}",
        "thead, th {background-color: silver;}",
        ".ui-widget {font-size: 1.6em;}",
        "#current_clients {padding: 0.2em 0.2em 1em; text-align: left;}",
        ".td_value_full {width: 95%;}",
        ".hover_tr tr:hover {background-color: #DFDFDF;}",
        ".td_date {width: 130px;}",
        ".td_title {width: 180px;}",
        ".td_button {width: 60px;}",
        "#services {width: 400px;}",
        ".data_block {margin: 10px; padding: 10px;}",
        "#div_table {margin: 10px;}",
        ".bg_red {background-color: red;}",
        ".bg_green {background-color: lime;}",
    };
    return rules;
}

// Shared rules come before the page's own, so a page rule that sets the same property of the same
// element would win by source order.
std::string page_style_block(const std::vector<std::string>& page_rules) {
    std::vector<std::string> lines = {"<style type=\"text/css\">"};
    lines.insert(lines.end(), shared_page_rules().begin(), shared_page_rules().end());
    lines.insert(lines.end(), page_rules.begin(), page_rules.end());
    lines.push_back("</style>");
    return join_lines(lines);
}

}  // namespace

// Head order: charset meta first, then the jQuery includes, so a head_script placed after them can
// already call jQuery while the page loads.
std::string build_console_page(const ConsolePage& page) {
    std::vector<std::string> lines = document_start_lines();
    // clang-format off
    lines.insert(lines.end(), {
        "<head>",
        charset_meta_line(),
        "<title>" + html_escape(page.title) + "</title>",
        "<link rel=\"stylesheet\" href=\"/jquery-ui.css\" />",
        "<script type=\"text/javascript\" src=\"/jquery.js\"></script>",
        "<script type=\"text/javascript\" src=\"/jquery-ui.js\"></script>",
    });
    // clang-format on
    if (!page.head_script.empty()) lines.push_back(page.head_script);
    // The navigation style block comes before the page style block, so page rules win over
    // navigation rules of equal specificity.
    lines.push_back(create_css_navigation());
    lines.push_back(page_style_block(page.page_rules));
    // clang-format off
    lines.insert(lines.end(), {
        "</head>",
        "<body>",
        "<div id=\"content\">",
        create_html_navigation(page.file_version),
        "<div id=\"main\">",
    });
    // clang-format on
    lines.insert(lines.end(), page.main_lines.begin(), page.main_lines.end());
    // Closes main, then content, then body and html, the reverse of the order they were opened
    // above.
    lines.insert(lines.end(), {"</div>", "</div>", "</body>", "</html>"});
    return join_lines(lines);
}

}  // namespace sorvane::pages
