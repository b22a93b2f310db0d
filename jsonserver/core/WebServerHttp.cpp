// HTTP layer of the web server core: the socket-layer handler, request dispatch to the
// front end with the bounds on what a client holds (unsent output, bodies, request time), the
// end of a reply with its keep-alive decision, and the core's own replies.

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Logger.h"
#include "jsonserver/core/WebServer.h"

namespace {

constexpr char kContinueReply[] = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr char kOptionsReply[] =
    "HTTP/1.1 200 OK\r\nAllow: GET, POST, HEAD, CONNECT, PUT, DELETE, OPTIONS, PROPFIND, MKCOL\r\nDAV: "
    "1\r\n\r\n";
// Bytes a client may send ahead while its request is still being answered; a client that keeps
// sending regardless is cut off.
constexpr int kMaxBytesAhead = kMaxHeadBytes + kMaxBodyBytes;

int deliver(WebConnection* connection, int event) {
    WebRequestHandler handler = connection->server->requestHandler;
    return handler == nullptr ? kWebNotHandled : handler(connection, event);
}

void releaseBody(WebConnection* connection) {
    if (connection->bodyHeld == 0) return;
    connection->server->heldBodyBytes -= connection->bodyHeld;
    connection->bodyHeld = 0;
}

void resetRequest(WebConnection* connection) {
    SocketConnection* socketConnection = connection->socketConnection;
    if (connection->contentLength > 0 && socketConnection->received.length >= connection->contentLength) {
        byteBufferConsume(&socketConnection->received, connection->contentLength);
    }
    releaseBody(connection);
    connection->requestStarted = 0;
    connection->bytesAhead = 0;
    connection->endpointKind = kEndpointNone;
    connection->parseResult = 0;
    connection->headLookedAt = 0;
    connection->bytesExpected = 0;
    connection->status = 0;
    connection->headerCount = 0;
    connection->method = connection->uri = connection->httpVersion = connection->queryString = nullptr;
    connection->content = nullptr;
    connection->contentLength = 0;
    connection->framingStatus = 0;
    connection->headOnly = false;
    connection->headEndMatched = 0;
    connection->delivered = false;
    connection->answeredOverPolls = false;
    std::free(connection->head);
    connection->head = nullptr;
    // A connection already marked to close now stays marked: its output may be incomplete.
    socketConnection->flags &= ~(kFlagCloseAfterSend | kFlagHold | kFlagChunked);
}

// Ends the current request; true when the connection stays open for the next one.
bool endReply(WebConnection* connection) {
    SocketConnection* socketConnection = connection->socketConnection;
    // A handler that marked its connection to close (its reply says so) is taken at its word.
    bool keep = isKeepAlive(connection) && connection->endpointKind == kEndpointUser &&
                !(socketConnection->flags & (kFlagCloseNow | kFlagCloseAfterSend));
    resetRequest(connection);
    if (!keep) {
        socketConnection->flags |= socketConnection->unsent == 0 ? kFlagCloseNow : kFlagCloseAfterSend;
    }
    return keep;
}

bool isEnding(const SocketConnection* connection) {
    return (connection->flags & (kFlagCloseAfterSend | kFlagCloseNow)) != 0;
}

// The checks a complete head must pass before the front end sees it; false after an error reply.
bool acceptHead(WebConnection* connection) {
    const char* uri = connection->uri;
    if (uri[0] != '/' && std::strcmp(uri, "*") != 0) {
        replyWithError(connection, 400);
        return false;
    }
    if (std::strcmp(connection->httpVersion, "1.0") != 0 &&
        std::strcmp(connection->httpVersion, "1.1") != 0) {
        replyWithError(connection, 505);
        return false;
    }
    if (connection->framingStatus != 0) {
        replyWithError(connection, connection->framingStatus);
        return false;
    }
    if (connection->contentLength > kMaxBodyBytes) {
        replyWithError(connection, 413);
        return false;
    }
    return true;
}

// The largest unfinished head, and the largest body taken whatever the bound on bodies says: a body
// that costs no more than a head.
int requestAllowance(const WebServer* server) {
    return server->connectionCount > kCrowdedConnections ? kCrowdedRequestBytes : kMaxHeadBytes;
}

// A body still to come takes its length from the server's bound on held bodies from its head on,
// and its buffer is made that size at once rather than doubled on the way. False: refused.
bool holdBody(WebConnection* connection) {
    SocketConnection* socketConnection = connection->socketConnection;
    WebServer* server = connection->server;
    int length = connection->contentLength;
    if (length <= socketConnection->received.length) return true;  // here already
    if (length > requestAllowance(server) && server->heldBodyBytes + length > kMaxHeldBodyBytes) {
        ++server->refusedBodies;
        reportPressure(server);
        return false;
    }
    server->heldBodyBytes += length;
    connection->bodyHeld = length;
    // Until the body is whole, one receive at most lands behind it.
    byteBufferReserve(&socketConnection->received, length + kReceiveChunkBytes);
    return true;
}

// Whether the next request must wait for output to drain: too much of the connection's own, or
// some of its own while the server's connections together hold too much.
bool mustWaitForOutput(const SocketConnection* connection) {
    if (connection->unsent == 0) return false;
    return connection->unsent >= kMaxUnsentBytes || connection->server->unsentBytes >= kMaxServerUnsentBytes;
}

enum class Served { kWaiting, kNext, kPaused };

// Serves at most one request from the receive buffer.
Served serveOneRequest(WebConnection* connection) {
    SocketConnection* socketConnection = connection->socketConnection;
    ByteBuffer& received = socketConnection->received;
    if (connection->parseResult == 0) {
        // Replies that pile up unread hold this request back, in order with those behind it.
        if (mustWaitForOutput(socketConnection)) return Served::kPaused;
        connection->parseResult = parseRequestHead(connection, &received);
    }
    if (connection->parseResult < 0) {
        replyWithError(connection, 400);
        return Served::kWaiting;
    }
    if (connection->parseResult == 0) {
        if (received.length > requestAllowance(connection->server)) replyWithError(connection, 413);
        return Served::kWaiting;
    }
    if (connection->endpointKind == kEndpointNone) {
        if (!acceptHead(connection)) return Served::kWaiting;
        if (!holdBody(connection)) {
            replyWithError(connection, 413);
            return Served::kWaiting;
        }
        const char* expect = requestHeader(connection, "Expect");
        if (expect != nullptr && compareNoCase(expect, "100-continue") == 0) {
            writeBytes(connection, kContinueReply, sizeof(kContinueReply) - 1);
        }
        connection->endpointKind = kEndpointUser;
    }
    if (received.length < connection->contentLength) return Served::kWaiting;

    connection->content = received.data;
    connection->delivered = true;
    connection->requestStarted = 0;
    int result = deliver(connection, kWebRequest);
    if (result == kWebDone) {
        if (socketConnection->flags & kFlagChunked) writeChunk(connection, "", 0);
        return endReply(connection) ? Served::kNext : Served::kWaiting;
    }
    if (result != kWebNotHandled) {
        connection->answeredOverPolls = true;
        return Served::kWaiting;
    }
    connection->endpointKind = kEndpointNone;
    if (std::strcmp(connection->method, "OPTIONS") == 0) {
        writeBytes(connection, kOptionsReply, sizeof(kOptionsReply) - 1);
        socketConnection->flags |= kFlagCloseAfterSend;
    } else {
        replyWithError(connection, 404);
    }
    return Served::kWaiting;
}

void dispatchRequest(WebConnection* connection) {
    SocketConnection* socketConnection = connection->socketConnection;
    ByteBuffer& received = socketConnection->received;
    if (isEnding(socketConnection)) {
        byteBufferConsume(&received, received.length);  // nobody will read them
        return;
    }
    if (connection->delivered) {
        connection->content = received.data;  // the buffer may have moved while growing
        // A reply that goes on over polls ends its connection, so what follows it is never served:
        // it is counted and dropped rather than kept.
        int ahead = received.length - connection->contentLength;
        if (ahead > 0) {
            connection->bytesAhead += ahead;
            received.length = connection->contentLength;
        }
        if (connection->bytesAhead > kMaxBytesAhead) {
            Logger::error(std::string("Web client ") + connection->remoteAddress +
                          " sends too much ahead of its reply, closing connection");
            socketConnection->flags |= kFlagCloseNow;
        }
        return;
    }
    Served served;
    while ((served = serveOneRequest(connection)) == Served::kNext) {
    }
    if (served == Served::kPaused) socketConnection->flags |= kFlagPaused;
    // The request timer runs while the core waits for the rest of a request its client has begun.
    bool begun = connection->parseResult > 0 || received.length > 0;
    if (served != Served::kWaiting || connection->delivered || !begun || isEnding(socketConnection)) {
        connection->requestStarted = 0;
    } else if (connection->requestStarted == 0) {
        connection->requestStarted = connection->server->now;
    }
}

// Requests held back by unsent output are served again once it has drained.
void resumeRequests(SocketConnection* socketConnection) {
    if (!(socketConnection->flags & kFlagPaused) || mustWaitForOutput(socketConnection)) return;
    socketConnection->flags &= ~kFlagPaused;
    if (socketConnection->userData != nullptr) dispatchRequest(socketConnection->userData);
}

void acceptWebConnection(SocketConnection* socketConnection, const sockaddr_in* peer) {
    auto* connection = static_cast<WebConnection*>(std::calloc(1, sizeof(WebConnection)));
    if (connection == nullptr) {
        Logger::error("Web server out of memory for a request record");
        socketConnection->flags |= kFlagCloseNow;
        return;
    }
    WebServer* server = socketConnection->server;
    if (peer != nullptr) {
        inet_ntop(AF_INET, &peer->sin_addr, connection->remoteAddress, sizeof(connection->remoteAddress));
        connection->remotePort = ntohs(peer->sin_port);
    }
    connection->localPort = ntohs(server->listeningAddress.sin_port);
    connection->localAddress = server->localAddress;
    connection->server = server;
    connection->serverUserData = server->userData;
    connection->endpointDescriptor = -1;
    connection->socketConnection = socketConnection;
    socketConnection->userData = connection;
}

void closeWebConnection(SocketConnection* socketConnection) {
    WebConnection* connection = socketConnection->userData;
    socketConnection->userData = nullptr;
    if (connection == nullptr) return;
    deliver(connection, kWebClose);
    uint32_t flags = socketConnection->flags;
    resetRequest(connection);
    socketConnection->flags = flags;
    std::free(connection);
}

void pollConnection(SocketConnection* socketConnection, time_t now) {
    WebConnection* connection = socketConnection->userData;
    if (connection != nullptr && deliver(connection, kWebPoll) == kWebDone) {
        // An unfinished chunked reply gets its last chunk before the connection closes.
        if (socketConnection->flags & kFlagChunked) {
            writeChunk(connection, "", 0);
            socketConnection->flags &= ~kFlagChunked;
        }
        socketConnection->flags |= kFlagCloseAfterSend;
    }
    bool requestTooSlow = connection != nullptr && connection->requestStarted != 0 &&
                          connection->requestStarted + kRequestTimeoutSeconds < now;
    if (socketConnection->lastIo + kIdleTimeoutSeconds < now || requestTooSlow) {
        closeWebConnection(socketConnection);
        socketConnection->flags |= kFlagCloseNow;
    }
}

}  // namespace

int handleConnectionEvent(SocketConnection* socketConnection, int event, void* data) {
    switch (event) {
        case kSocketPoll:
            pollConnection(socketConnection, *static_cast<time_t*>(data));
            break;
        case kSocketAccepted:
            acceptWebConnection(socketConnection, static_cast<const sockaddr_in*>(data));
            break;
        case kSocketReceived:
            if ((socketConnection->flags & kFlagAccepted) && socketConnection->userData != nullptr) {
                dispatchRequest(socketConnection->userData);
            }
            break;
        case kSocketSent:
            resumeRequests(socketConnection);
            break;
        case kSocketClosing:
            closeWebConnection(socketConnection);
            break;
        default:
            break;
    }
    return 0;
}

time_t waitingSince(const SocketConnection* socketConnection) {
    const WebConnection* connection = socketConnection->userData;
    if (connection == nullptr || !(socketConnection->flags & kFlagAccepted) || connection->delivered ||
        socketConnection->unsent > 0 || isEnding(socketConnection)) {
        return 0;
    }
    return connection->requestStarted != 0 ? connection->requestStarted : socketConnection->lastIo;
}

int replyBytesKept(SocketConnection* socketConnection, const char* bytes, int length) {
    static const char kHeadEnd[] = "\r\n\r\n";
    constexpr uint8_t kHeadEndLength = sizeof(kHeadEnd) - 1;
    WebConnection* connection = socketConnection->userData;
    // Before its status line (an interim "100 Continue") nothing of the reply has begun.
    if (connection == nullptr || !connection->headOnly || connection->status == 0) return length;
    int kept = 0;
    while (kept < length && connection->headEndMatched < kHeadEndLength) {
        const char c = bytes[kept++];
        uint8_t& matched = connection->headEndMatched;
        matched = c == kHeadEnd[matched] ? matched + 1 : (c == '\r' ? 1 : 0);
    }
    return kept;
}

int isKeepAlive(const WebConnection* connection) {
    // However the request asked, a reply given on a poll ends its connection.
    if (connection->method == nullptr || connection->answeredOverPolls) return 0;
    if (std::strcmp(connection->method, "GET") != 0 && connection->endpointKind != kEndpointUser) return 0;
    const char* header = requestHeader(connection, "Connection");
    if (header != nullptr) return compareNoCase(header, "keep-alive") == 0 ? 1 : 0;
    return connection->httpVersion != nullptr && std::strcmp(connection->httpVersion, "1.1") == 0 ? 1 : 0;
}

void replyWithError(WebConnection* connection, int code) {
    connection->status = code;
    if (deliver(connection, kWebHttpError) != kWebDone) {
        char body[200];
        int bodyLength = 0;
        if (code < 300 || code > 399)
            bodyLength = formatTruncated(body, sizeof(body), "%d %s\n", code, reasonPhrase(code));
        appendFormatted(connection,
                        "HTTP/1.1 %d %s\r\nContent-Length: %d\r\nContent-Type: text/plain\r\n\r\n", code,
                        reasonPhrase(code), bodyLength);
        writeBytes(connection, body, bodyLength);
    }
    endReply(connection);
}
