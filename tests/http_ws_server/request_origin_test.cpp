// Whether a request's Origin names its Host, and which requests a browser
// marks as started by another site.
#include <gtest/gtest.h>

#include "platform/http_ws_server/request_origin.h"

namespace sorvane {
namespace {

TEST(OriginMatchesHost, HostAndPortWithDefaultsAndLetterCase) {
    struct Case {
        const char* origin;
        const char* host;
        bool matches;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8001", "127.0.0.1:8001", true},
        {"http://h", "h:80", true},
        {"http://h:80", "h", true},
        {"http://h:", "h", true},
        {"HTTP://Console.Example:8001", "console.example:8001", true},
        {"https://h:443", "h:443", true},
        {"http://[::1]:8001", "[::1]:8001", true},
        {"http://[::1]", "[::1]", true},
        {"https://h", "h", false},  // 443 against the plain server's 80
        {"http://h:8002", "h:8001", false},
        {"http://127.0.0.1", "127.0.0.1:8001", false},
        {"http://evil.example:8001", "127.0.0.1:8001", false},
        {"http://h.evil:8001", "h:8001", false},
        {"http://h:8001", "h.evil:8001", false},
        {"http://[::1]:8001", "[::2]:8001", false},
        {"null", "h:8001", false},
        {"", "h", false},
        {"h:8001", "h:8001", false},  // no scheme
        {"ftp://h", "h:80", false},   // no default port known
        {"ftp://h:80", "h:80", true},
        {"http://h:8001/", "h:8001", false},
        {"http://u@h:8001", "h:8001", false},
        {"http://h:x", "h", false},
        {"http://h:70000", "h:70000", false},
        {"http://h:8001", "", false},
        {"http://h:8001", "h:", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OriginMatchesHost(c.origin, c.host), c.matches) << c.origin << " / " << c.host;
}

TEST(IsMarkedCrossSite, EitherHeaderMarksAndNeitherLeavesTheRequestAlone) {
    struct Case {
        const char* origin;
        const char* sec_fetch_site;
        bool marked;
    };
    const Case cases[] = {
        {"", "", false},                                  // a script or curl
        {"", "none", false},                              // typed into the address bar
        {"http://127.0.0.1:8001", "same-origin", false},  // the console's own page
        {"http://127.0.0.1:8001", "", false},
        {"", "cross-site", true},  // a link on another site
        {"", "Cross-Site", true},
        {"", "same-site", true},  // another port or subdomain of the site
        {"http://127.0.0.1:8001", "cross-site", true},
        {"http://evil.example", "", true},
        {"null", "", true},
        // Where the browser sends Sec-Fetch-Site, it decides: behind a reverse
        // proxy the Host is no longer the one the browser saw.
        {"https://127.0.0.1:8001", "same-origin", false},  // a proxy that ends TLS
        {"http://console.example", "same-origin", false},  // the proxy's upstream address as Host
        {"http://127.0.0.1:9443", "same-origin", false},   // a proxy on another port
        {"http://127.0.0.1:8001", "same-site", true},
        {"http://127.0.0.1:8001", "SAME-ORIGIN", false},
        {"http://evil.example", "no-such-value", true},
    };
    for (const auto& c : cases) {
        TRequestInfo request;
        request.Host = "127.0.0.1:8001";
        request.Origin = c.origin;
        request.SecFetchSite = c.sec_fetch_site;
        EXPECT_EQ(IsMarkedCrossSite(request), c.marked) << c.origin << " / " << c.sec_fetch_site;
    }
}

}  // namespace
}  // namespace sorvane
