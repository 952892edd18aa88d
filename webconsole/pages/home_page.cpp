// The home page: client count, the new-message dialog and the alarm table.
#include "webconsole/pages/console_layout.h"
#include "webconsole/pages/page_builders.h"

namespace sorvane::pages {

namespace {

// Runs where it is placed, after the #btn_new button and the #dialog-form element already exist,
// so their direct lookups find them. OK posts form2's fields type, title and message to /new and
// closes the dialog; every close resets the form, and a plain submit, such as Enter in the title
// field, is stopped from reloading the page. Clear and remove clicks are bound on document, so
// buttons in table rows that live updates replace keep working; each posts its id, which is the
// message ID.
std::string new_alarm_script() {
    return join_lines({
        "<script type=\"text/javascript\">",
        "var dialog = $(\"#dialog-form\").dialog({",
        "  autoOpen: false,",
        "  height: 600,",
        "  width: 550,",
        "  modal: true,",
        "  title: \"Auslösung\",",
        "  buttons: {",
        "    \"OK\": function() {",
        "      $.post(\"/new\", $(\"#form2\").serialize());",
        "      dialog.dialog(\"close\");",
        "    },",
        "    \"Abbrechen\": function() {",
        "      dialog.dialog(\"close\");",
        "    }",
        "  },",
        "  close: function() {",
        "    $(\"#form2\")[0].reset();",
        "  }",
        "});",
        "$(\"#form2\").on(\"submit\", function(event) {",
        "  event.preventDefault();",
        "});",
        "$(\"#btn_new\").button().on(\"click\", function() {",
        "  dialog.dialog(\"open\");",
        "});",
        "$(document).on(\"click\", \".clear\", function() {",
        "  $.post(\"/update\", {action: \"clear\", id: this.id});",
        "});",
        "$(document).on(\"click\", \".remove\", function() {",
        "  $.post(\"/update\", {action: \"remove\", id: this.id});",
        "});",
        "</script>",
    });
}

}  // namespace

// current_clients is the element the connected-clients live update rewrites; the count here is
// only the value when the page is built.
std::string create_html_services(int connected_clients) {
    return join_lines({
        "<div id=\"current_clients\">aktive Clients: " + std::to_string(connected_clients) + "</div>",
        "<button type=\"button\" id=\"btn_new\">Meldung erzeugen</button>",
    });
}

// The options have no value attribute, so the form sends the option text, Alarm or Info, as type.
std::string create_html_new_alarm_dialog() {
    return join_lines({
        "<div id=\"dialog-form\" style=\"background-color:yellow\">",
        "<form id=\"form2\">",
        "<table border=\"0\">",
        "<tr>",
        "<td class=\"td_name\"><label for=\"type\">Typ:</label></td>",
        "<td class=\"td_value\"><select class=\"td_value_full\" name=\"type\" id=\"type\">"
        "<option id=\"alarm\" selected=\"selected\">Alarm</option>"
        "<option id=\"info\">Info</option></select></td>",
        "</tr>",
        "<tr>",
        "<td class=\"td_name\"><label for=\"title\">Titel:</label></td>",
        "<td class=\"td_value\"><input type=\"text\" class=\"td_value_full\" name=\"title\" "
        "id=\"title\" /></td>",
        "</tr>",
        "<tr>",
        "<td class=\"td_name\"><label for=\"message\">Nachricht:</label></td>",
        "<td class=\"td_value\"><textarea class=\"td_value_full\" name=\"message\" id=\"message\" "
        "rows=\"10\"></textarea></td>",
        "</tr>",
        "</table>",
        "</form>",
        "</div>",
        "",
        new_alarm_script(),
    });
}

// websocket_script goes into the head; the alarm table sits inside div_table, the element whose
// content the alarm table live update replaces whole.
std::string create_html_home(const std::string& file_version, const std::string& websocket_script,
                             int connected_clients, TMessageList* messages) {
    ConsolePage page;
    page.title = "Sorvane";
    page.file_version = file_version;
    page.head_script = websocket_script;
    // Rules only this page needs: widths of the alarm columns and the colours of the type cells
    // that type_cell picks.
    page.page_rules = {
        ".td_type {width: 80px;}",
        ".td_message {width: 260px;}",
        ".td_count {width: 60px;}",
        ".td_type_alarm {background-color: red; color: white;}",
        ".td_type_info {background-color: yellow;}",
        ".td_type_clear {background-color: #58d68d; color: white;}",
        "#btn_new {margin-top: 10px; margin-bottom: 10px;}",
    };
    page.main_lines = {
        "<div id=\"services\" class=\"data_block\">",
        create_html_services(connected_clients),
        "</div>",
        "<div id=\"new_alarm\">",
        create_html_new_alarm_dialog(),
        "</div>",
        "<div id=\"div_table\">",
        create_html_alarm_table(messages),
        "</div>",
    };
    return build_console_page(page);
}

}  // namespace sorvane::pages
