#pragma once
// The console's page texts, built as pure functions of what each page shows.
// The console thread's page operations of the same names call these with its
// own state (version text, Host header, client count, the borrowed lists).
//
// Every page and page part is a list of lines joined so that each line, the
// last one too, ends with CR LF. Every text that comes from outside the code
// (version, Host header, titles, message texts, identifiers, user names) is
// escaped before it goes into a page, so no operator input and no forged
// request header can run as script in a browser.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "service/const_message_data.h"

namespace sorvane::pages {

// ---- text helpers (html_text.cpp) ----

// Each line followed by CR LF.
std::string join_lines(const std::vector<std::string>& lines);

// Escapes &, <, >, " and ' for use in element content and in quoted attributes.
std::string html_escape(std::string_view text);

// A message text for a table cell: escaped as html_escape does, then every
// CR LF pair becomes "<br>" (a lone CR or LF stays as it is).
std::string html_escape_message(std::string_view text);

// The text as a JavaScript string literal, double quotes included, safe inside
// a <script> element: quotes, backslashes, control characters, U+2028/U+2029
// and the characters <, > and & are written as escapes, so the text can never
// end the string or the script element. Use it for the WebSocket address in
// the browser script: "var url = " + js_string_literal("ws://" + host) + ";".
std::string js_string_literal(std::string_view text);

// ---- frame, navigation and login page (frame_pages.cpp) ----

// The XHTML 1.0 Strict document type declaration and the opening html element.
std::vector<std::string> document_start_lines();

// The meta element that declares the pages' UTF-8 encoding; first in every head.
std::string charset_meta_line();

std::string create_css_navigation();
std::string create_html_navigation(const std::string& file_version);
std::string create_html_login(const std::string& file_version);

// ---- home page and new-message dialog (home_page.cpp) ----

std::string create_html_services(int connected_clients);
std::string create_html_new_alarm_dialog();

// websocket_script: the browser live-update script element, built for the
// address "ws://" + Host header (see js_string_literal). messages may be null
// (no message list: the table has an empty body).
std::string create_html_home(const std::string& file_version, const std::string& websocket_script,
                             int connected_clients, TMessageList* messages);

// ---- alarm table (alarm_table.cpp) ----

// Sent, received and confirmed counter texts of one message: "%d" while it is
// active, "%d / %d" (active phase, clearing) once cleared. The caller holds the
// message list's lock.
std::array<std::string, 3> alarm_counter_texts(const TServerMessageClass& message);

// The alarm table; reads the list under its lock. Null: header and empty body.
std::string create_html_alarm_table(TMessageList* messages);

// ---- users page and dialogs (users_page.cpp) ----

std::string create_html_user_dialogs();
std::string create_html_users(const std::string& file_version, TUserList* users);

// ---- users table (users_table.cpp) ----

// The users table fragment (starts with the element div_users); reads the
// list under its lock. Null: header and empty body.
std::string create_html_users_table(TUserList* users);

}  // namespace sorvane::pages
