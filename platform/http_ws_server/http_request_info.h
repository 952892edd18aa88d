#pragma once
// What a request handler sees of one HTTP request, and the answer it fills in.
#include <memory>
#include <string>

#include "platform/http_ws_server/http_session.h"
#include "platform/http_ws_server/url_decoding.h"

namespace sorvane {

struct TRequestInfo {
    std::string Command;      // the method as sent: "GET", "POST", ...
    std::string URI;          // the target up to the first "?", not decoded
    std::string Document;     // URI with its percent escapes resolved
    std::string QueryParams;  // the target after the first "?", as sent
    // Form fields of an application/x-www-form-urlencoded body followed by the
    // fields of the query string; "+" read as a blank, escapes resolved.
    TParamList Params;
    THTTPSessionPtr Session;  // nullptr when sessions are off
    std::string RemoteIP;
    std::string Host;          // the Host header
    std::string Origin;        // the Origin header, empty when absent
    std::string SecFetchSite;  // the Sec-Fetch-Site header, empty when absent
    std::string ContentType;   // the request's Content-Type header
    std::string Body;
};

class TResponseInfo {
public:
    int ResponseNo = 200;
    std::string ContentType;
    std::string ContentText;
    // Bytes to send as they are (no character set is added to the type).
    std::shared_ptr<const std::string> ContentStream;
    std::string Location;

    void Redirect(const std::string& url) {
        ResponseNo = 302;
        Location = url;
    }
};

}  // namespace sorvane
