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

// Whether a browser marked the request as sent by a page of another site.
// Sec-Fetch-Site, where the browser sends it, decides: only "same-origin" and
// "none" (typed in, a bookmark) pass. It tells what the browser saw, so it
// holds behind a reverse proxy, which may change the Host (to its upstream
// address, without the TLS scheme or the port) so that Origin no longer
// matches it. Only without it is an Origin that does not match the Host
// taken as another site. A request without either header (a script, curl)
// is not marked.
bool IsMarkedCrossSite(std::string_view sec_fetch_site, std::string_view origin, std::string_view host);
bool IsMarkedCrossSite(const TRequestInfo& request);

}  // namespace sorvane
