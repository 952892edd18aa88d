// The request handler: sessions, the login step and the route table.
#include "webconsole/class_THTTPServer.h"

#include "platform/http_ws_server/request_origin.h"
#include "webconsole/form_fields.h"

namespace sorvane {
namespace {

const char* const kAuthKey = "AuthOK";

// The routes that change something; the pages, the files and the login only read.
bool is_changing_route(const std::string& uri) {
    return uri == "/new" || uri == "/update" || uri == "/users/new" || uri == "/users/reset" ||
           uri == "/users/remove";
}

}  // namespace

// A page of another site can make the browser send a request here (a link, a
// form); such a request must change nothing. Scripts send neither header and
// are not refused.
bool THTTPWSServerThread::refuse_cross_site(const TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo) {
    if (!is_changing_route(ARequestInfo.URI) || !IsMarkedCrossSite(ARequestInfo)) return false;
    write_log("Cross-site refused:[" + ARequestInfo.URI + "][" + ARequestInfo.Origin + "][" +
              ARequestInfo.SecFetchSite + "]");
    AResponseInfo.ResponseNo = 403;
    AResponseInfo.ContentType = "text/plain";
    AResponseInfo.ContentText = "Forbidden: request from another site";
    return true;
}

void THTTPWSServerThread::answer_users_table(TResponseInfo& AResponseInfo) {
    AResponseInfo.ResponseNo = 200;
    AResponseInfo.ContentType = "text/html";
    AResponseInfo.ContentText = create_json_users_table();
}

bool THTTPWSServerThread::is_authenticated(const TRequestInfo& ARequestInfo, THTTPSessionPtr& found_session) {
    if (!ARequestInfo.Session) return false;
    found_session = FWSServer->Sessions().GetSession(ARequestInfo.Session->SessionID(), ARequestInfo.RemoteIP);
    return found_session && found_session->Value(kAuthKey) == std::optional<std::string>("yes");
}

void THTTPWSServerThread::WSServerCommandGet(TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo) {
    if (Fdebuglevel > 5) write_log("ARequestInfo Document:[" + ARequestInfo.Document + "]");
    if (refuse_cross_site(ARequestInfo, AResponseInfo)) return;
    THTTPSessionPtr found_session;
    const bool authenticated = is_authenticated(ARequestInfo, found_session);
    const std::string& uri = ARequestInfo.URI;
    const TParamList& params = ARequestInfo.Params;
    const bool has_params = !params.empty();
    auto field = [&](const char* name) { return has_params ? form_field(params, name) : std::string(); };

    if (uri == "/logout") {
        if (found_session) {
            found_session->SetValue(kAuthKey, "no");
            FWSServer->Sessions().EndSession(found_session->SessionID());
        }
        AResponseInfo.ContentType = "text/html";
        AResponseInfo.Redirect("/");
    } else if (uri == "/") {
        route_login(ARequestInfo, AResponseInfo, authenticated, found_session);
    } else if (uri == "/new") {
        if (authenticated && has_params) {
            TFormMessageData data;
            data.TitleText = field("title");
            data.MessageText = field("message");
            data.MessageType = field("type");
            do_new_alarm(data);
        }
    } else if (uri == "/update") {
        if (authenticated && has_params && FUpdateAlarmData) FUpdateAlarmData(field("id"), field("action"));
    } else if (uri == "/users/new") {
        if (!authenticated) return;
        write_log("=> users_new");
        bool valid = false;
        if (has_params && FNewUserData) FNewUserData(field("username"), valid);
        if (valid) answer_users_table(AResponseInfo);
    } else if (uri == "/users/reset") {
        if (!authenticated) return;
        write_log("=> users_reset");
        bool valid = false;
        if (has_params && FResetUserData)
            FResetUserData(field("userid_reset"), field("password"), field("password_confirm"), valid);
    } else if (uri == "/users/remove") {
        if (!authenticated) return;
        write_log("=> users_remove");
        bool valid = false;
        if (has_params && FRemoveUserData) FRemoveUserData(field("userid_remove"), valid);
        if (valid) answer_users_table(AResponseInfo);
    } else if (uri == "/users") {
        if (authenticated) {
            create_html_users(ARequestInfo, AResponseInfo);
        } else {
            AResponseInfo.ContentType = "text/html";
            AResponseInfo.Redirect("/");
        }
    } else if (uri == "/favicon.ico") {
        create_icon(ARequestInfo, AResponseInfo);
    } else {
        route_browser_file(uri, AResponseInfo);
    }
}

void THTTPWSServerThread::route_login(TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo, bool authenticated,
                                      const THTTPSessionPtr& found_session) {
    const bool has_params = !ARequestInfo.Params.empty();
    const std::string user = has_params ? form_field(ARequestInfo.Params, "user") : std::string();
    const std::string pass = has_params ? form_field(ARequestInfo.Params, "pass") : std::string();
    bool valid = false;
    if (FUserLoginCheck) FUserLoginCheck(user, pass, valid);
    if (valid) {
        write_log("Login OK user:" + user);
        authenticated = true;
        if (found_session) {
            found_session->SetValue(kAuthKey, "yes");
            FWSServer->Sessions().MarkLoggedIn(found_session);
        }
    } else {
        write_log("Login ERROR user:" + user);
    }
    if (authenticated)
        create_html_home(ARequestInfo, AResponseInfo);
    else
        create_html_login(ARequestInfo, AResponseInfo);
}

void THTTPWSServerThread::route_browser_file(const std::string& uri, TResponseInfo& AResponseInfo) {
    struct BrowserFile {
        const char* path;
        std::shared_ptr<const std::string> THTTPWSServerThread::*content;
        const char* content_type;
    };
    static const BrowserFile files[] = {
        {"/jquery.js", &THTTPWSServerThread::Fjquery_js, "text/javascript"},
        {"/jquery-ui.js", &THTTPWSServerThread::Fjquery_ui_js, "text/javascript"},
        {"/jquery-ui.css", &THTTPWSServerThread::Fjquery_ui_css, "text/css"},
        {"/images/ui-icons_444444_256x240.png", &THTTPWSServerThread::Fui_icons_444444_256x240_png, "image/png"},
        {"/images/ui-icons_555555_256x240.png", &THTTPWSServerThread::Fui_icons_555555_256x240_png, "image/png"},
        {"/images/ui-icons_777620_256x240.png", &THTTPWSServerThread::Fui_icons_777620_256x240_png, "image/png"},
        {"/images/ui-icons_777777_256x240.png", &THTTPWSServerThread::Fui_icons_777777_256x240_png, "image/png"},
        {"/images/ui-icons_cc0000_256x240.png", &THTTPWSServerThread::Fui_icons_CC0000_256x240_png, "image/png"},
        {"/images/ui-icons_ffffff_256x240.png", &THTTPWSServerThread::Fui_icons_FFFFFF_256x240_png, "image/png"},
    };
    for (const auto& file : files) {
        if (uri != file.path) continue;
        AResponseInfo.ResponseNo = 200;
        AResponseInfo.ContentType = file.content_type;
        AResponseInfo.ContentStream = this->*file.content;
        return;
    }
}

}  // namespace sorvane
