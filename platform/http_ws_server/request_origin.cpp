/*
 * Decides whether a request's Origin header names the same host and port as its Host header, and
 * whether the browser marked the request as coming from another site. Both headers go through
 * parse_authority, which splits the host from the port, keeps IPv6 brackets in the host and fills
 * in a default port. OriginMatchesHost then compares the ports exactly and the hosts without
 * regard to letter case.
 */
#include "platform/http_ws_server/request_origin.h"

#include <charconv>

#include "platform/ascii_text.h"

namespace sorvane {
namespace {

// Marks a scheme with no known default port; without an explicit port, parse_authority then fails.
constexpr int kNoPort = -1;

int default_port(std::string_view scheme) {
    if (EqualsIgnoringCase(scheme, "http") || EqualsIgnoringCase(scheme, "ws")) return 80;
    if (EqualsIgnoringCase(scheme, "https") || EqualsIgnoringCase(scheme, "wss")) return 443;
    return kNoPort;
}

struct Authority {
    std::string_view host;
    int port = kNoPort;
};

// "host[:port]", the host possibly a bracketed IPv6 address; an empty port
// takes the default. False when it is not of that form.
bool parse_authority(std::string_view text, int default_port, Authority& out) {
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        // The host keeps its brackets, so "[::1]:8080" gives host "[::1]" and port "8080";
        // anything after "]" must start with ":".
        out.host = text.substr(0, close + 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        if (!rest.empty()) port = rest.substr(1);
    } else {
        // Without brackets the first colon splits: "::1" leaves an empty host, and "fe80::1"
        // leaves port ":1", which from_chars rejects.
        const std::size_t colon = text.find(':');
        out.host = text.substr(0, colon);
        if (colon != std::string_view::npos) port = text.substr(colon + 1);
    }
    // A '/', '@', '?' or '#' means the text carries more than a bare authority.
    if (out.host.empty() || out.host.find_first_of("/@?#") != std::string_view::npos) return false;
    if (port.empty()) {
        out.port = default_port;
        return out.port != kNoPort;
    }
    // The whole port must be digits in 1..65535: "80x" stops before its end, and "0" or "-1" fall
    // out of range.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), out.port);
    return error == std::errc() && end == port.data() + port.size() && out.port > 0 && out.port <= 65535;
}

}  // namespace

bool OriginMatchesHost(std::string_view origin, std::string_view host) {
    const std::size_t separator = origin.find("://");
    if (separator == std::string_view::npos) return false;
    Authority from, to;
    // The scheme before "://" picks the origin's default port; "null" has no separator and already
    // failed above.
    if (!parse_authority(origin.substr(separator + 3), default_port(origin.substr(0, separator)), from)) return false;
    if (!parse_authority(host, 80, to)) return false;
    return from.port == to.port && EqualsIgnoringCase(from.host, to.host);
}

bool IsMarkedCrossSite(std::string_view sec_fetch_site, std::string_view origin, std::string_view host) {
    if (!sec_fetch_site.empty())
        return !EqualsIgnoringCase(sec_fetch_site, "same-origin") && !EqualsIgnoringCase(sec_fetch_site, "none");
    return !origin.empty() && !OriginMatchesHost(origin, host);
}

bool IsMarkedCrossSite(const TRequestInfo& request) {
    return IsMarkedCrossSite(request.SecFetchSite, request.Origin, request.Host);
}

}  // namespace sorvane
