// Browser live updates: the texts the console broadcasts and the page script
// that applies them.
#include "webconsole/class_THTTPServer.h"

#include <exception>

#include "webconsole/pages/page_builders.h"
#include "webconsole/update_json.h"

namespace sorvane {

// The table goes out with the next refresh pass, built then: every request
// made before the pass begins is answered by that one table, so a burst of
// connects or changes costs one build and one text per browser.
void THTTPWSServerThread::send_alarm_data_ws_complete() { Falarm_table_wanted.store(true, std::memory_order_release); }

// A table that cannot be built is logged as the connect handler's failures
// are, and the pass goes on: one bad build must not end the refresh loop.
void THTTPWSServerThread::send_wanted_alarm_table() {
    if (!Falarm_table_wanted.exchange(false, std::memory_order_acq_rel)) return;
    try {
        send_alarm_data_ws_table();
    } catch (const std::exception& e) {
        write_log(std::string("Exception:[") + e.what() + "]");
    }
}

void THTTPWSServerThread::send_alarm_data_ws_table() { FWSServer->BroadcastState(create_json_alarm_table()); }

std::string THTTPWSServerThread::create_json_alarm_table() {
    return divs_update({{"div_table", create_html_alarm_table()}});
}

std::string THTTPWSServerThread::create_json_users_table() {
    return divs_update({{"div_users", create_html_users_table()}});
}

void THTTPWSServerThread::send_alarm_data_ws_update(const std::string& id) {
    std::vector<std::pair<std::string, std::string>> items;
    if (FDataList) {
        auto locked = FDataList->LockList();
        for (const auto& message : locked.items()) {
            if (message->ID != id) continue;
            const auto counters = pages::alarm_counter_texts(*message);
            items = {{"cs_" + id, counters[0]}, {"cr_" + id, counters[1]}, {"cc_" + id, counters[2]}};
            break;
        }
    }
    // A browser that has not taken the counters of this message yet needs
    // only the newest ones.
    FWSServer->BroadcastPlace(divs_update(items), "counters " + id);
}

void THTTPWSServerThread::send_connected_clients(int count) {
    Fconnected_clients = count;
    FWSServer->BroadcastPlace(client_count_update(count), "current_clients");
}

std::string THTTPWSServerThread::create_js_websocket(const std::string& address) {
    return pages::join_lines({
        "<script language=\"JavaScript\">",
        "var ws = null;",
        "var ws_address = " + pages::js_string_literal(address) + ";",
        "function createsocket() {",
        "  ws = new WebSocket(ws_address);",
        "  ws.onopen = function () { ws_online(); };",
        "  ws.onmessage = function (event) {",
        "    var data;",
        "    try { data = JSON.parse(event.data); } catch (e) { console.log(e); return; }",
        "    if (data.hasOwnProperty('divs')) { data.divs.forEach(div_function); }",
        "    if (data.hasOwnProperty('div_current_clients')) {",
        "      var clients = document.getElementById('current_clients');",
        "      if (clients) { clients.innerHTML = data.div_current_clients; }",
        "    }",
        "  };",
        "  ws.onclose = function () {",
        "    if (ws) { ws.close(); }",
        "    ws_offline();",
        "    setTimeout(createsocket, 3000);",
        "  };",
        "  ws.onerror = function () {};",
        "}",
        "function div_function(item, index) {",
        "  try {",
        "    if (item.hasOwnProperty('div_name')) {",
        "      var element = document.getElementById(item.div_name);",
        "      if (element) { element.innerHTML = item.div_data; }",
        "    }",
        "  } catch (e) {}",
        "}",
        "function check_wss() {",
        "  if (ws && ws.readyState !== WebSocket.OPEN && ws.readyState !== WebSocket.CONNECTING) {",
        "    ws = null;",
        "    ws_offline();",
        "  }",
        "}",
        "function ws_online() { if (document.body) { document.body.style.backgroundColor = 'white'; } }",
        "function ws_offline() { if (document.body) { document.body.style.backgroundColor = '#f5b7b1'; } }",
        "createsocket();",
        "setInterval(check_wss, 1000*3);",
        "</script>",
    });
}

}  // namespace sorvane
