#pragma once
// Turns a handler's TResponseInfo into the HTTP answer that goes out.
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http_ws_server/http_request_info.h"

namespace sorvane {

using THttpAnswer = boost::beast::http::response<boost::beast::http::string_body>;

// "<HTML><BODY><B>200 OK</B></BODY></HTML>" for the status and its reason.
std::string DefaultAnswerBody(int status);

struct TAnswerFrame {
    unsigned version = 11;
    bool keep_alive = true;
    bool head = false;       // the request was HEAD: headers only
    std::string set_cookie;  // a Set-Cookie value, or empty
};

// When the handler set no content, the body is the default one for its status.
// Texts of a "text/" type go out in UTF-8 and say so unless a charset is named.
THttpAnswer BuildAnswer(const TResponseInfo& info, const TAnswerFrame& frame);

// An answer the server gives by itself (refused requests, handler failures):
// the text as plain UTF-8, and the connection closes afterwards.
THttpAnswer BuildServerAnswer(int status, const std::string& text, unsigned version);

}  // namespace sorvane
