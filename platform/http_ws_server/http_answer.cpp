/*
 * Builds Beast responses, either from a handler's TResponseInfo or from a status and text the
 * server gives itself. BuildAnswer takes the body from the stream, then the text, then a default
 * page for the status, in that order, and adds Location and Set-Cookie. Both builders end in
 * finish, which sets Content-Length before a HEAD body is emptied.
 */
#include "platform/http_ws_server/http_answer.h"

#include <locale>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

namespace sorvane {
namespace http = boost::beast::http;
namespace {

bool starts_with_text_type(const std::string& type) { return type.rfind("text/", 0) == 0; }

// The classic locale folds A-Z alone, whatever the process's locale.
bool names_charset(const std::string& type) {
    return boost::algorithm::icontains(type, "charset=", std::locale::classic());
}

std::string content_type_for_text(const std::string& type) {
    if (type.empty()) return "text/html; charset=utf-8";
    // "text/plain" becomes "text/plain; charset=utf-8", while "text/css; Charset=latin1" and
    // "application/json" pass unchanged.
    if (starts_with_text_type(type) && !names_charset(type)) return type + "; charset=utf-8";
    return type;
}

void finish(THttpAnswer& answer, bool head) {
    // The size is taken first, so a HEAD answer still states the length its GET would have.
    const std::size_t size = answer.body().size();
    if (head) answer.body().clear();
    answer.content_length(size);
}

}  // namespace

std::string DefaultAnswerBody(int status) {
    // obsolete_reason gives the standard phrase, so 404 reads "404 Not Found".
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return "<HTML><BODY><B>" + std::to_string(status) + " " + std::string(reason) + "</B></BODY></HTML>";
}

THttpAnswer BuildAnswer(const TResponseInfo& info, const TAnswerFrame& frame) {
    THttpAnswer answer{static_cast<http::status>(info.ResponseNo), frame.version};
    answer.keep_alive(frame.keep_alive);
    if (info.ContentStream) {
        // Stream content gets plain text/html with no charset added, unlike the two text branches.
        answer.set(http::field::content_type, info.ContentType.empty() ? "text/html" : info.ContentType);
        answer.body() = *info.ContentStream;
    } else if (!info.ContentText.empty()) {
        answer.set(http::field::content_type, content_type_for_text(info.ContentType));
        answer.body() = info.ContentText;
    } else {
        answer.set(http::field::content_type, content_type_for_text(info.ContentType));
        answer.body() = DefaultAnswerBody(info.ResponseNo);
    }
    if (!info.Location.empty()) answer.set(http::field::location, info.Location);
    if (!frame.set_cookie.empty()) answer.set(http::field::set_cookie, frame.set_cookie);
    finish(answer, frame.head);
    return answer;
}

THttpAnswer BuildServerAnswer(int status, const std::string& text, unsigned version) {
    THttpAnswer answer{static_cast<http::status>(status), version};
    answer.keep_alive(false);
    answer.set(http::field::content_type, "text/plain; charset=utf-8");
    answer.body() = text;
    finish(answer, false);
    return answer;
}

}  // namespace sorvane
