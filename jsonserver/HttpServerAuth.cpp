// HttpServer basic authentication: the credentials of a request, the 401 answer, and the answers
// of a slowed password guesser held for their second.

#include <boost/make_shared.hpp>
#include <string>

#include "jsonserver/HttpRequest.h"
#include "jsonserver/HttpServer.h"
#include "jsonserver/core/WebServer.h"

namespace {

constexpr char kUnauthorisedBody[] = "401 Unauthorized";

}  // namespace

void HttpServer::sendUnauthorised(WebConnection* connection, const char* connectionHeader) {
    writeStatusLine(connection, 401);
    writeHeader(connection, "Content-Type", "text/plain");
    writeHeader(connection, "Content-Length", std::to_string(sizeof(kUnauthorisedBody) - 1).c_str());
    writeHeader(connection, "Connection", connectionHeader);
    writeHeader(connection, "WWW-Authenticate", "Basic realm=\"Auth\"");
    writeBytes(connection, "\r\n", 2);
    writeBytes(connection, kUnauthorisedBody, sizeof(kUnauthorisedBody) - 1);
}

bool HttpServer::isAuthorised(const HttpRequest& request) const {
    static const std::string kScheme = "Basic ";
    const std::string value = request.header("Authorization");
    if (value.compare(0, kScheme.size(), kScheme) != 0) return false;
    std::string credentials;
    if (!decodeBase64(value.substr(kScheme.size()), credentials)) return false;
    return !credentials.empty() && credentials == basicAuth;
}

bool HttpServer::admitCredentials(WebConnection* connection, const HttpRequest& request, int& result) {
    result = kWebDone;
    const char* keepAlive = isKeepAlive(connection) ? "keep-alive" : "close";
    // A browser asks without credentials first, to learn that it must: that is no guess.
    if (requestHeader(connection, "Authorization") == nullptr) {
        sendUnauthorised(connection, keepAlive);
        return false;
    }
    const bool authorised = isAuthorised(request);
    const time_t now = guardSeconds();
    const time_t at = passwordGuard.admit(request.remoteAddress, authorised, now);
    if (at == PasswordGuard::kNotAnswered) {
        connection->socketConnection->flags |= kFlagCloseNow;
        return false;
    }
    if (at > now) {
        heldAnswers[connection] = HeldAnswer{at, authorised};
        result = kWebMoreToCome;
        return false;
    }
    if (authorised) return true;
    sendUnauthorised(connection, keepAlive);
    return false;
}

int HttpServer::answerHeld(WebConnection* connection, std::map<WebConnection*, HeldAnswer>::iterator held,
                           time_t guardNow, time_t now) {
    if (guardNow < held->second.at) return kWebNotHandled;
    const bool authorised = held->second.authorised;
    heldAnswers.erase(held);
    // An answer given on a poll ends its connection, and says so.
    if (!authorised) {
        sendUnauthorised(connection, "close");
        return kWebDone;
    }
    auto request = boost::make_shared<HttpRequest>(connection, now);
    const int result = routeRequest(request);
    if (result == kWebMoreToCome) return kWebNotHandled;  // its reply goes on over the polls
    // The core answers what no route takes only for a request just received.
    if (result == kWebNotHandled) sendNotFound(*request);
    return kWebDone;
}
