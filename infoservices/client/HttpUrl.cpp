/*
 * Splits an outside service's address into host, port, path and optional user and password.
 * parseHttpUrl takes credentials before an "@" and an explicit ":port". parseHttpsUrl takes
 * everything up to the first "/" as the host and fixes port 443. Once the scheme matches, both
 * reset the output and fail when the host comes out empty.
 */
#include "infoservices/client/HttpUrl.h"

#include <cctype>

namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr int kMaxPort = 65535;

// Only an empty path changes here, becoming "/"; the callers pass text that starts at a "/" when
// there is any.
std::string withLeadingSlash(const std::string& path) {
    if (path.empty()) return "/";
    return path[0] == '/' ? path : "/" + path;
}

}  // namespace

bool parseHttpUrl(const std::string& address, HttpUrl& url) {
    const std::string scheme = "http://";
    if (address.size() < scheme.size() || address.compare(0, scheme.size(), scheme) != 0) return false;
    url = HttpUrl();
    std::size_t hostStart = scheme.size();
    const std::size_t at = address.find('@', scheme.size());
    if (at != std::string::npos) {
        // The credentials are the text between the scheme and the first "@".
        if (at == scheme.size()) return false;
        const std::string credentials = address.substr(scheme.size(), at - scheme.size());
        const std::size_t colon = credentials.find(':');
        // Credentials without a colon are refused, but an empty user or password (":pw@", "u:@")
        // is accepted.
        if (colon == std::string::npos) return false;
        url.user = credentials.substr(0, colon);
        url.password = credentials.substr(colon + 1);
        hostStart = at + 1;
    }
    const std::size_t hostEnd = address.find_first_of("/:", hostStart);
    url.host =
        address.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    url.port = kHttpPort;
    std::size_t pathStart = hostEnd;
    if (hostEnd != std::string::npos && address[hostEnd] == ':') {
        const std::size_t portEnd = address.find('/', hostEnd + 1);
        const std::string portText = address.substr(
            hostEnd + 1, portEnd == std::string::npos ? std::string::npos : portEnd - hostEnd - 1);
        // Leading digits only; a port that does not start with a digit reads as 0.
        long port = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c))) break;
            port = port * 10 + (c - '0');
            // The bound is checked after each digit, so the long never overflows: "99999" fails at
            // its fifth digit. Text after the digits is ignored, so "8080x" reads as 8080.
            if (port > kMaxPort) return false;
        }
        if (port == 0) return false;
        url.port = static_cast<int>(port);
        // With no "/" after the port, portEnd is npos and the path becomes "/".
        pathStart = portEnd;
    }
    url.path = withLeadingSlash(pathStart == std::string::npos ? std::string() : address.substr(pathStart));
    return !url.host.empty();
}

bool parseHttpsUrl(const std::string& address, HttpUrl& url) {
    const std::string scheme = "https://";
    if (address.size() <= scheme.size() || address.compare(0, scheme.size(), scheme) != 0) return false;
    url = HttpUrl();
    url.port = kHttpsPort;
    const std::size_t slash = address.find('/', scheme.size());
    url.host =
        address.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
    url.path = withLeadingSlash(slash == std::string::npos ? std::string() : address.substr(slash));
    return !url.host.empty();
}
