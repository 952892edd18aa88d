#pragma once
// One parsed HTTP request through the server's session step and request
// handler to the answer that goes out. Runs on a handler thread.
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http_ws_server/http_answer.h"
#include "platform/http_ws_server/http_request_info.h"

namespace sorvane {

class THTTPWSServer;

using THttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The request information: URI, Document, Params, Host and the rest.
TRequestInfo MakeRequestInfo(const THttpRequest& request, const std::string& remote_ip);

// The value of the named cookie in the request's Cookie headers, or empty.
std::string FindCookie(const THttpRequest& request, const std::string& name);

THttpAnswer ProcessRequest(THTTPWSServer& server, const THttpRequest& request, const std::string& remote_ip);

}  // namespace sorvane
