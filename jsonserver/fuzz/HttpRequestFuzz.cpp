// Feeds arbitrary bytes, in arbitrary pieces, through the web server core's HTTP layer
// without sockets: head parsing, dispatch, the core's own replies, pipelining and close.

#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jsonserver/core/WebServer.h"

namespace {

// The front end's answer depends on the uri's length, so every result shows up.
int fuzzRequestHandler(WebConnection* connection, int event) {
    if (event == kWebPoll) return connection->connectionUserData != nullptr ? kWebDone : kWebNotHandled;
    if (event != kWebRequest) return kWebNotHandled;
    std::string body(connection->content, static_cast<size_t>(connection->contentLength));
    switch (std::strlen(connection->uri) % 4) {
        case 0:
            return kWebNotHandled;
        case 1:
            writeStatusLine(connection, 200);
            writeHeader(connection, "Connection", isKeepAlive(connection) ? "keep-alive" : "close");
            writeBytes(connection, "\r\n", 2);
            writeBytes(connection, body.data(), static_cast<int>(body.size()));
            return kWebDone;
        case 2:
            printfChunk(connection, "%s|%s", connection->uri,
                        connection->queryString ? connection->queryString : "");
            return kWebDone;
        default:
            connection->connectionUserData = connection;
            return kWebMoreToCome;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    (void)parseHttpDate(text.c_str());
    if (size < 1) return 0;

    WebServer server{};
    server.listeningSocket = -1;
    server.wakeConnectEnd = -1;
    server.wakeAcceptEnd = -1;
    server.socketHandler = handleConnectionEvent;
    server.requestHandler = fuzzRequestHandler;
    auto* connection = static_cast<SocketConnection*>(std::calloc(1, sizeof(SocketConnection)));
    connection->server = &server;
    connection->socket = -1;
    connection->flags = kFlagAccepted;
    server.connections = connection;
    server.connectionCount = 1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    handleConnectionEvent(connection, kSocketAccepted, &peer);

    // The first byte picks the piece size, as the network would split the stream.
    size_t piece = 1 + data[0] % 64;
    time_t now = 0;
    for (size_t offset = 1; offset < size && !(connection->flags & kFlagCloseNow); offset += piece) {
        int n = static_cast<int>(std::min(piece, size - offset));
        if (byteBufferAppend(&connection->received, data + offset, n) != n) break;
        handleConnectionEvent(connection, kSocketReceived, &n);
        handleConnectionEvent(connection, kSocketPoll, &now);
        byteBufferConsume(&connection->toSend, connection->toSend.length);  // as if sent
    }
    destroySocketConnection(connection);
    return 0;
}
