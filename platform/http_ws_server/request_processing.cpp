#include "platform/http_ws_server/request_processing.h"

#include <exception>
#include <string_view>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include "platform/ascii_text.h"
#include "platform/http_ws_server/http_ws_server.h"
#include "platform/http_ws_server/request_origin.h"
#include "platform/log_excerpt.h"

namespace sorvane {
namespace http = boost::beast::http;
namespace {

// Anyone can send such a request, as often as they like.
const TLogKind kTooManyFieldsLine{"Too many form fields:["};

bool is_form_body(std::string_view content_type) {
    static constexpr std::string_view form = "application/x-www-form-urlencoded";
    if (!EqualsIgnoringCase(content_type.substr(0, form.size()), form)) return false;
    return content_type.size() == form.size() || content_type[form.size()] == ';' || content_type[form.size()] == ' ';
}

// Blanks and tabs only, the white space that may surround a cookie's name and value.
std::string trim(std::string_view text) {
    return std::string(boost::algorithm::trim_copy_if(text, boost::algorithm::is_any_of(" \t")));
}

std::string_view query_of(std::string_view target) {
    const std::size_t question = target.find('?');
    return question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
}

// The fields MakeRequestInfo would decode, counted without decoding them.
std::size_t count_form_fields(const THttpRequest& request) {
    std::size_t count = CountFormFields(query_of(request.target()));
    if (is_form_body(request[http::field::content_type])) count += CountFormFields(request.body());
    return count;
}

// Every decoded field costs a list entry of its own, however short its text,
// so a body of nothing but separators would cost many times its size.
THttpAnswer refuse_form_fields(THTTPWSServer& server, const THttpRequest& request, const std::string& remote_ip,
                               std::size_t fields) {
    const std::string_view target = request.target();
    server.PeerNotice(kTooManyFieldsLine, "Too many form fields:[" + std::to_string(fields) + "] from [" + remote_ip +
                                              "] for [" + log_excerpt(std::string(target.substr(0, target.find('?')))) +
                                              "]");
    return BuildServerAnswer(413, "Too many form fields", request.version());
}

bool goes_to_command_get(http::verb method) {
    return method == http::verb::get || method == http::verb::post || method == http::verb::head;
}

// Strict: a browser withholds the cookie on every request that another site
// starts, top-level links included, so no other page can act in a session.
std::string session_cookie(const std::string& session_id) {
    return std::string(THTTPWSServer::kSessionCookie) + "=" + session_id + "; Path=/; HttpOnly; SameSite=Strict";
}

// Attaches the request's session, starting one when none is valid; returns the
// Set-Cookie value for a session started here.
std::string attach_session(THTTPWSServer& server, const THttpRequest& request, TRequestInfo& info) {
    if (!server.SessionState) return {};
    const std::string id = FindCookie(request, THTTPWSServer::kSessionCookie);
    if (!id.empty()) info.Session = server.Sessions().GetSession(id, info.RemoteIP);
    // The cookie is SameSite=Strict, so a request that another site started
    // comes without it even when the browser holds one; a fresh cookie in the
    // answer would replace that one and log the browser out.
    if (info.Session || !server.AutoStartSession || IsMarkedCrossSite(info)) return {};
    info.Session = server.Sessions().CreateSession(info.RemoteIP);
    return session_cookie(info.Session->SessionID());
}

}  // namespace

TRequestInfo MakeRequestInfo(const THttpRequest& request, const std::string& remote_ip) {
    TRequestInfo info;
    info.Command = std::string(request.method_string());
    const std::string_view target = request.target();
    info.URI = std::string(target.substr(0, target.find('?')));
    info.QueryParams = std::string(query_of(target));
    info.Document = PercentDecode(info.URI, false);
    info.RemoteIP = remote_ip;
    info.Host = std::string(request[http::field::host]);
    info.Origin = std::string(request[http::field::origin]);
    info.SecFetchSite = std::string(request["Sec-Fetch-Site"]);
    info.ContentType = std::string(request[http::field::content_type]);
    info.Body = request.body();
    info.Params.reserve(count_form_fields(request));
    if (is_form_body(info.ContentType)) AppendFormFields(info.Body, info.Params);
    AppendFormFields(info.QueryParams, info.Params);
    return info;
}

std::string FindCookie(const THttpRequest& request, const std::string& name) {
    const auto range = request.equal_range(http::field::cookie);
    for (auto field = range.first; field != range.second; ++field) {
        std::string_view rest = field->value();
        while (!rest.empty()) {
            const std::size_t semi = rest.find(';');
            const std::string_view pair = rest.substr(0, semi);
            rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos) continue;
            if (trim(pair.substr(0, eq)) == name) return trim(pair.substr(eq + 1));
        }
    }
    return {};
}

THttpAnswer ProcessRequest(THTTPWSServer& server, const THttpRequest& request, const std::string& remote_ip) {
    if (const std::size_t fields = count_form_fields(request); fields > THTTPWSServer::kMaxFormFields)
        return refuse_form_fields(server, request, remote_ip, fields);
    TRequestInfo info = MakeRequestInfo(request, remote_ip);
    TAnswerFrame frame;
    frame.version = request.version();
    frame.keep_alive = request.keep_alive();
    frame.head = request.method() == http::verb::head;
    TResponseInfo response;
    try {
        frame.set_cookie = attach_session(server, request, info);
        const THTTPSessionPtr attached = info.Session;
        const auto& handler = goes_to_command_get(request.method()) ? server.OnCommandGet : server.OnCommandOther;
        if (handler) handler(info, response);
        // The handler put another session in place of the request's (at a login).
        if (info.Session && info.Session != attached) frame.set_cookie = session_cookie(info.Session->SessionID());
    } catch (const std::exception& e) {
        return BuildServerAnswer(500, e.what(), request.version());
    } catch (...) {
        return BuildServerAnswer(500, "Unknown error", request.version());
    }
    return BuildAnswer(response, frame);
}

}  // namespace sorvane
