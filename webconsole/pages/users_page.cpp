// The users page with its three dialogs: new user, remove, set password.
#include "webconsole/pages/console_layout.h"
#include "webconsole/pages/page_builders.h"

namespace sorvane::pages {

namespace {

// Hidden markup for the three dialogs. The script finds each div and input by id, so ids here and
// in dialog_script must change together. The remove form holds only the hidden user id, and the
// reset form sends that id together with both password fields.
std::vector<std::string> dialog_elements() {
    return {
        "<div id=\"dialog-form-user-new\" style=\"background-color:yellow\">",
        "<form id=\"form_user_new\">",
        "<table border=\"0\">",
        "<tr>",
        "<td class=\"td_name\"><label for=\"username\">Benutzername:</label></td>",
        "<td class=\"td_value\"><input type=\"text\" class=\"td_value_full\" name=\"username\" "
        "id=\"username\" /></td>",
        "</tr>",
        "</table>",
        "</form>",
        "</div>",
        "<div id=\"dialog-form-user-remove\">",
        "<form id=\"form_user_remove\">",
        "<input type=\"hidden\" name=\"userid_remove\" id=\"userid_remove\" />",
        "</form>",
        "</div>",
        "<div id=\"dialog-form-user-reset\">",
        "<form id=\"form_user_reset\">",
        "<input type=\"hidden\" name=\"userid_reset\" id=\"userid_reset\" />",
        "<table border=\"0\">",
        "<tr>",
        "<td class=\"td_name\"><label for=\"password\">Passwort:</label></td>",
        "<td class=\"td_value\"><input type=\"password\" name=\"password\" id=\"password\" "
        "title=\"Passwort\" pattern=\".{5,50}\" /></td>",
        "</tr>",
        "<tr>",
        "<td class=\"td_name\"><label for=\"password_confirm\">Passwort (Wdh.):</label></td>",
        "<td class=\"td_value\"><input type=\"password\" name=\"password_confirm\" "
        "id=\"password_confirm\" title=\"Passwort Wiederholung\" pattern=\".{5,50}\" /></td>",
        "</tr>",
        "</table>",
        "</form>",
        "</div>",
    };
}

// The answers to a creation or removal carry the new users table as an
// element update; anything that is not JSON is dropped silently.
std::vector<std::string> dialog_script() {
    // Turns the three divs into closed modal dialogs and wires them to the table buttons. The
    // handlers are bound on document, so buttons in a table that apply_answer later replaces keep
    // working. Each table button carries the user id as its element id, which the handler copies
    // into the hidden field. Every OK posts the serialized form and closes at once without
    // waiting. The reset answer is not applied. The reset OK starts disabled on each opening and
    // is enabled only while both trimmed password fields are equal.
    return {
        "<script type=\"text/javascript\">",
        "function div_function(item, index) {",
        "  try {",
        "    if (item.div_name && document.getElementById(item.div_name)) {",
        "      document.getElementById(item.div_name).innerHTML = item.div_data;",
        "    }",
        "  } catch (e) {}",
        "}",
        "function apply_answer(data) {",
        "  var answer;",
        "  try {",
        "    answer = (typeof data === \"string\") ? $.parseJSON(data) : data;",
        "  } catch (e) {",
        "    return;",
        "  }",
        "  if (answer && answer.divs) {",
        "    answer.divs.forEach(div_function);",
        "  }",
        "}",
        "function set_reset_ok(enabled) {",
        "  $(\"#btn_user_reset_ok\").button(\"option\", \"disabled\", !enabled);",
        "}",
        "var dialog_user_new = $(\"#dialog-form-user-new\").dialog({",
        "  autoOpen: false, height: 240, width: 600, modal: true,",
        "  title: \"Benutzer neu anlegen\",",
        "  buttons: [",
        "    {text: \"OK\", click: function() {",
        "      $.post(\"/users/new\", $(\"#form_user_new\").serialize()).done(function(data) {",
        "        $(\"#username\").val(\"\");",
        "        apply_answer(data);",
        "      });",
        "      dialog_user_new.dialog(\"close\");",
        "    }},",
        "    {text: \"Abbrechen\", click: function() { dialog_user_new.dialog(\"close\"); }}",
        "  ]",
        "});",
        "var dialog_user_remove = $(\"#dialog-form-user-remove\").dialog({",
        "  autoOpen: false, height: 240, width: 600, modal: true,",
        "  title: \"Benutzer löschen\",",
        "  buttons: [",
        "    {text: \"Löschen\", click: function() {",
        "      $.post(\"/users/remove\", $(\"#form_user_remove\").serialize()).done(apply_answer);",
        "      dialog_user_remove.dialog(\"close\");",
        "    }},",
        "    {text: \"Abbrechen\", click: function() { dialog_user_remove.dialog(\"close\"); }}",
        "  ]",
        "});",
        "var dialog_user_reset = $(\"#dialog-form-user-reset\").dialog({",
        "  autoOpen: false, height: 240, width: 600, modal: true,",
        "  title: \"Benutzer Passwort setzen\",",
        "  buttons: [",
        "    {text: \"OK\", id: \"btn_user_reset_ok\", click: function() {",
        "      $.post(\"/users/reset\", $(\"#form_user_reset\").serialize()).done(function() {",
        "        $(\"#password\").val(\"\");",
        "        $(\"#password_confirm\").val(\"\");",
        "      });",
        "      dialog_user_reset.dialog(\"close\");",
        "    }},",
        "    {text: \"Abbrechen\", click: function() { dialog_user_reset.dialog(\"close\"); }}",
        "  ]",
        "});",
        "$(document).on(\"click\", \".user_new\", function() {",
        "  dialog_user_new.dialog(\"open\");",
        "});",
        "$(document).on(\"click\", \".user_remove\", function() {",
        "  $(\"#userid_remove\").val(this.id);",
        "  dialog_user_remove.dialog(\"open\");",
        "});",
        "$(document).on(\"click\", \".user_reset\", function() {",
        "  $(\"#userid_reset\").val(this.id);",
        "  dialog_user_reset.dialog(\"open\");",
        "  set_reset_ok(false);",
        "});",
        "$(document).on(\"keyup\", \"#password, #password_confirm\", function() {",
        "  var first = String($(\"#password\").val()).trim();",
        "  var second = String($(\"#password_confirm\").val()).trim();",
        "  set_reset_ok(first === second);",
        "});",
        "</script>",
    };
}

}  // namespace

// The elements must come before the script, because the script looks up the dialog divs by id as
// soon as the browser runs it; in the other order the dialogs would not be built.
std::string create_html_user_dialogs() {
    std::vector<std::string> lines = dialog_elements();
    const auto script = dialog_script();
    lines.insert(lines.end(), script.begin(), script.end());
    return join_lines(lines);
}

// Builds the full users page: the dialogs and the users table sit together inside div_table. The
// page rules give widths to the user and active columns and spacing to the new-user button.
// file_version goes unchanged to the page builder. A null users list still yields a page, with the
// table head but no rows.
std::string create_html_users(const std::string& file_version, TUserList* users) {
    ConsolePage page;
    page.title = "Sorvane Benutzer";
    page.file_version = file_version;
    page.page_rules = {
        ".td_user {width: 80px;}",
        ".td_aktiv {width: 60px;}",
        ".user_new {margin-top: 10px; margin-bottom: 10px;}",
    };
    page.main_lines = {
        "<div id=\"div_table\">",
        create_html_user_dialogs(),
        create_html_users_table(users),
        "</div>",
    };
    return build_console_page(page);
}

}  // namespace sorvane::pages
