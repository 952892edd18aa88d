#pragma once
// Where a browser says a request came from: the Origin and Sec-Fetch-Site
// headers, compared with the Host the request was sent to.
#include <string_view>

#include "platform/http_ws_server/http_request_info.h"

namespace sorvane {

// Whether the Origin header ("scheme://host[:port]") names the host and port
// of the Host header ("host[:port]"). Host names compare without regard to
// letter case; a missing port is the scheme's default for the origin
// (80 for http and ws, 443 for https and wss) and 80 for the Host, since
// the server speaks plain HTTP. An origin that is not of that form ("null",
// say) names no host and never matches.
bool OriginMatchesHost(std::string_view origin, std::string_view host);

// Whether a browser marked the request as sent by a page of another site: a
// Sec-Fetch-Site of "cross-site" or "same-site" (another origin of the same
// site), or an Origin header that does not match the Host. A request without
// either header (a script, curl) is not marked.
bool IsMarkedCrossSite(const TRequestInfo& request);

}  // namespace sorvane
