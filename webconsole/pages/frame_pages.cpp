// What every page shares: the document frame, the navigation with its style
// block, and the login page, which stands alone.
#include "webconsole/pages/page_builders.h"

namespace sorvane::pages {

// Returned by value so each page builder can append its own head and body to the lines.
std::vector<std::string> document_start_lines() {
    return {
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\">",
    };
}

// The closing slash keeps the element well-formed under the XHTML document type the pages declare.
std::string charset_meta_line() { return "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"; }

// Sets up the two-column frame: #content displays as a table and #navigation as a 200px cell
// beside the main area, which build_console_page places next to it inside #content. Hovering or
// focusing a link fills its whole row red with white text.
std::string create_css_navigation() {
    return join_lines({
        "<style type=\"text/css\">",
        "html {width: 100%; height: 100%;}",
        "body {height: 100%; margin: 0px; font-size: 0.8em; font-family: Arial;}",
        "#content {display: table; width: 100%; height: 100%;}",
        "#navigation {display: table-cell; background-color: #F2F2F2; vertical-align: top; "
        "width: 200px; min-height: 100%;}",
        "#ul_links {height: 100%; width: 100%; text-align: left; line-height: 30px; font-size: 100%; "
        "list-style-type: none; padding-bottom: 20px; padding-left: 0px; padding-right: 0px; "
        "margin-left: 0px;}",
        "li {padding-left: 20px;}",
        "li a {color: black; font-size: 1.3em;}",
        "#ul_links li a:hover {text-decoration: none; color: white; background-color: #FF0000; "
        "display: block;}",
        "#ul_links li a:focus {text-decoration: none; background-color: #FF0000; color: #FFFFFF; "
        "display: block;}",
        "a:link, a:visited {text-decoration: none; color: #000000;}",
        "a:active {background-color: #FF0000;}",
        "</style>",
    });
}

// Three links: home at /, users at /users and logout at /logout; the escaped version sits below
// them with extra top padding.
std::string create_html_navigation(const std::string& file_version) {
    // The ids navigation and ul_links are the targets of the rules that create_css_navigation
    // writes.
    return join_lines({
        "<div id=\"navigation\">",
        "<ul id=\"ul_links\">",
        "<li><a href=\"/\">Home</a></li>",
        "<li><a href=\"/users\">Benutzer</a></li>",
        "<li><a href=\"/logout\">Abmelden</a></li>",
        "<li style=\"padding-top: 20px;\">Version: " + html_escape(file_version) + "</li>",
        "</ul>",
        "</div>",
    });
}

// The login page has neither the navigation nor jQuery; its form has no action, so it posts to the
// page's own URL, with the fields user and pass. The body is a flex box centred on the full
// viewport height.
std::string create_html_login(const std::string& file_version) {
    // Starts from the same doctype and html lines as every other page.
    std::vector<std::string> lines = document_start_lines();
    // clang-format off
    lines.insert(lines.end(), {
        "<head>",
        charset_meta_line(),
        "<title>Sorvane Login</title>",
        "<style type=\"text/css\">",
        "body {font-family: \"Lato\", sans-serif; color: #4A4A4A; display: flex; "
        "justify-content: center; align-items: center; min-height: 100vh; overflow: hidden; "
        "margin: 0; padding: 0;}",
        "form .form-field {display: flex; justify-content: space-between; align-items: center; "
        "margin-bottom: 1rem; position: relative;}",
        "form input {font-family: inherit; width: 100%; outline: none; background-color: #fff; "
        "border-radius: 4px; border: none; display: block; padding: 0.9rem 0.7rem; "
        "box-shadow: 0px 3px 6px rgba(0, 0, 0, 0.16); font-size: 17px; color: #4A4A4A; "
        "text-indent: 40px;}",
        "form .btn {outline: none; border: none; cursor: pointer; display: inline-block; "
        "margin: 0 auto; padding: 0.9rem 2.5rem; text-align: center; background-color: #47AB11; "
        "color: #fff; border-radius: 4px; box-shadow: 0px 3px 6px rgba(0, 0, 0, 0.16); "
        "font-size: 17px;}",
        ".version {padding-top: 20px; text-align: center; color: #d0d3d4;}",
        "</style>",
        "</head>",
        "<body>",
        "<form method=\"POST\">",
        "<div class=\"form-field\"><input type=\"text\" placeholder=\"Benutzername\" name=\"user\" "
        "autofocus=\"autofocus\" required=\"required\" /></div>",
        "<div class=\"form-field\"><input type=\"password\" placeholder=\"Passwort\" name=\"pass\" "
        "required=\"required\" /></div>",
        "<div class=\"form-field\"><button class=\"btn\" type=\"submit\">Log in</button></div>",
        "<div class=\"version\">Version: " + html_escape(file_version) + "</div>",
        "</form>",
        "</body>",
        "</html>",
    });
    // clang-format on
    return join_lines(lines);
}

}  // namespace sorvane::pages
