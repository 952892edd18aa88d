// The request handler: sessions, the login step and the route table.
#include "webconsole/class_THTTPServer.h"

#include "platform/http_ws_server/request_origin.h"
#include "platform/log_excerpt.h"
#include "webconsole/form_fields.h"

namespace sorvane {
namespace {

const char* const kAuthKey = "AuthOK";
// Anyone can post a login or a request marked as another site's.
const TLogKind kLoginErrorLine{"Login ERROR user:"};
const TLogKind kCrossSiteLine{"Cross-site refused:["};

}  // namespace

// One request on its way through a route.
struct THTTPWSServerThread::RouteCall {
    TRequestInfo& request;
    TResponseInfo& response;
    bool authenticated = false;
    THTTPSessionPtr found_session;

    bool has_params() const { return !request.Params.empty(); }
    // A field is read only when the request has parameters at all.
    std::string field(const char* name) const {
        return has_params() ? form_field(request.Params, name) : std::string();
    }
};

struct THTTPWSServerThread::Route {
    std::string_view path;
    // Acts only for a logged-in session; any other request gets the default
    // answer, calls nothing and logs nothing.
    bool needs_login;
    // Changes something: refused when a browser marks the request as sent by
    // a page of another site. The pages, the files and the login only read.
    bool changes_state;
    void (*handler)(THTTPWSServerThread& console, RouteCall& call);
};

// Paths compare exactly, letter case included; the browser files are not in
// the table (route_browser_file), since none needs a login or changes a thing.
const THTTPWSServerThread::Route* THTTPWSServerThread::find_route(const std::string& uri) {
    using Console = THTTPWSServerThread;
    static const Route routes[] = {
        {"/logout", false, false,
         [](Console& console, RouteCall& call) {
             if (call.found_session) {
                 call.found_session->SetValue(kAuthKey, "no");
                 console.FWSServer->Sessions().EndSession(call.found_session->SessionID());
             }
             call.response.ContentType = "text/html";
             call.response.Redirect("/");
         }},
        {"/", false, false, [](Console& console, RouteCall& call) { console.route_login(call); }},
        {"/new", true, true,
         [](Console& console, RouteCall& call) {
             if (!call.has_params()) return;
             TFormMessageData data;
             data.TitleText = call.field("title");
             data.MessageText = call.field("message");
             data.MessageType = call.field("type");
             console.do_new_alarm(data);
         }},
        {"/update", true, true,
         [](Console& console, RouteCall& call) {
             if (call.has_params() && console.FUpdateAlarmData)
                 console.FUpdateAlarmData(call.field("id"), call.field("action"));
         }},
        {"/users/new", true, true,
         [](Console& console, RouteCall& call) {
             console.write_log("=> users_new");
             bool valid = false;
             if (call.has_params() && console.FNewUserData) console.FNewUserData(call.field("username"), valid);
             if (valid) console.answer_users_table(call.response);
         }},
        {"/users/reset", true, true,
         [](Console& console, RouteCall& call) {
             console.write_log("=> users_reset");
             bool valid = false;
             if (call.has_params() && console.FResetUserData)
                 console.FResetUserData(call.field("userid_reset"), call.field("password"),
                                        call.field("password_confirm"), valid);
         }},
        {"/users/remove", true, true,
         [](Console& console, RouteCall& call) {
             console.write_log("=> users_remove");
             bool valid = false;
             if (call.has_params() && console.FRemoveUserData)
                 console.FRemoveUserData(call.field("userid_remove"), valid);
             if (valid) console.answer_users_table(call.response);
         }},
        {"/users", false, false,
         [](Console& console, RouteCall& call) {
             if (call.authenticated) {
                 console.create_html_users(call.request, call.response);
             } else {
                 call.response.ContentType = "text/html";
                 call.response.Redirect("/");
             }
         }},
        {"/favicon.ico", false, false,
         [](Console& console, RouteCall& call) { console.create_icon(call.request, call.response); }},
    };
    for (const auto& route : routes)
        if (route.path == uri) return &route;
    return nullptr;
}

// A page of another site can make the browser send a request here (a link, a
// form); such a request must change nothing. Scripts send neither header and
// are not refused.
bool THTTPWSServerThread::refuse_cross_site(const TRequestInfo& ARequestInfo, TResponseInfo& AResponseInfo) {
    if (!IsMarkedCrossSite(ARequestInfo)) return false;
    write_peer_log(kCrossSiteLine, "Cross-site refused:[" + log_excerpt(ARequestInfo.URI) + "][" +
                                       log_excerpt(ARequestInfo.Origin) + "][" +
                                       log_excerpt(ARequestInfo.SecFetchSite) + "]");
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
    if (Fdebuglevel > 5) write_log("ARequestInfo Document:[" + log_excerpt(ARequestInfo.Document) + "]");
    const Route* route = find_route(ARequestInfo.URI);
    if (route && route->changes_state && refuse_cross_site(ARequestInfo, AResponseInfo)) return;
    RouteCall call{ARequestInfo, AResponseInfo};
    call.authenticated = is_authenticated(ARequestInfo, call.found_session);
    if (!route) return route_browser_file(ARequestInfo.URI, AResponseInfo);
    if (route->needs_login && !call.authenticated) return;
    route->handler(*this, call);
}

void THTTPWSServerThread::route_login(RouteCall& call) {
    const std::string user = call.field("user");
    const std::string pass = call.field("pass");
    bool valid = false;
    if (FUserLoginCheck) FUserLoginCheck(user, pass, valid);
    if (valid) {
        write_log("Login OK user:" + log_excerpt(user));
        call.authenticated = true;
        // The request's session may have ended since it was attached (another
        // login of the same identifier renewed it): the login still gets one.
        const THTTPSessionPtr session = call.found_session ? call.found_session : call.request.Session;
        if (session) {
            // A fresh identifier, which the answer's cookie carries: one that
            // was handed out before the login never becomes a logged-in one.
            const THTTPSessionPtr renewed = FWSServer->Sessions().RenewLoggedIn(session);
            renewed->SetValue(kAuthKey, "yes");
            call.request.Session = renewed;
        }
    } else {
        write_peer_log(kLoginErrorLine, "Login ERROR user:" + log_excerpt(user));
    }
    if (call.authenticated)
        create_html_home(call.request, call.response);
    else
        create_html_login(call.request, call.response);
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
