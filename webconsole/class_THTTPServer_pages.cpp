// The console thread's page operations: the page texts come from the page
// builders, filled with the thread's own state.
#include "webconsole/class_THTTPServer.h"

#include <exception>

#include "webconsole/pages/page_builders.h"

namespace sorvane {
namespace {

// Every page answer is HTML with status 200, and the page text is moved in rather than copied.
void answer_page(TResponseInfo& AResponseInfo, std::string page) {
    AResponseInfo.ContentText = std::move(page);
    AResponseInfo.ContentType = "text/html";
    AResponseInfo.ResponseNo = 200;
}

}  // namespace

// If the builder throws, the error is logged and the response keeps whatever it already held; no
// status is set here.
void THTTPWSServerThread::create_html_login(TRequestInfo&, TResponseInfo& AResponseInfo) {
    try {
        answer_page(AResponseInfo, pages::create_html_login(FFileVersion));
    } catch (const std::exception& e) {
        write_log("!! create_html_login:[" + std::string(e.what()) + "]");
    }
}

void THTTPWSServerThread::create_html_home(TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo) {
    try {
        // The WebSocket address reuses the Host that the browser sent, so the page connects back
        // through the host name and port it was loaded from.
        const std::string script = create_js_websocket("ws://" + ARequestInfo.Host);
        // Fconnected_clients is read once here. The data list is passed as a raw pointer, which is
        // null when no list was set.
        answer_page(AResponseInfo, pages::create_html_home(FFileVersion, script, Fconnected_clients, FDataList.get()));
    } catch (const std::exception& e) {
        write_log("!! create_html_home:[" + std::string(e.what()) + "]");
    }
}

void THTTPWSServerThread::create_html_users(TRequestInfo&, TResponseInfo& AResponseInfo) {
    try {
        answer_page(AResponseInfo, pages::create_html_users(FFileVersion, FUsersList.get()));
    } catch (const std::exception& e) {
        write_log("!! create_html_users:[" + std::string(e.what()) + "]");
    }
}

// The table builders get raw pointers that are null when the owner set no list.
std::string THTTPWSServerThread::create_html_alarm_table() { return pages::create_html_alarm_table(FDataList.get()); }

std::string THTTPWSServerThread::create_html_users_table() { return pages::create_html_users_table(FUsersList.get()); }

}  // namespace sorvane
