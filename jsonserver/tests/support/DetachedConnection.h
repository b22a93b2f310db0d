#pragma once

// The web server core without sockets: one accepted connection whose received bytes come from
// memory (a fuzzer's input, a benchmark's request), so the HTTP layer runs exactly as on the
// network. Header only: the fuzzers and benchmarks take it without a test library.

#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "jsonserver/core/WebServer.h"

// Sets up server as a core with no listening socket and returns its one accepted connection
// (freed by destroySocketConnection).
inline SocketConnection* acceptDetachedConnection(WebServer& server, WebRequestHandler requestHandler,
                                                  void* userData) {
    server.userData = userData;
    server.listeningSocket = -1;
    server.wakeConnectEnd = -1;
    server.wakeAcceptEnd = -1;
    server.socketHandler = handleConnectionEvent;
    server.requestHandler = requestHandler;
    auto* connection = static_cast<SocketConnection*>(std::calloc(1, sizeof(SocketConnection)));
    connection->server = &server;
    connection->socket = -1;
    connection->flags = kFlagAccepted;
    server.connections = connection;
    server.connectionCount = 1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    handleConnectionEvent(connection, kSocketAccepted, &peer);
    return connection;
}

// Delivers bytes in pieces of the given size, as the network would split the stream, polling
// after each and taking whatever was written as sent, until the connection is to be closed.
inline void feedInPieces(SocketConnection* connection, const uint8_t* bytes, size_t size, size_t piece) {
    time_t now = 0;
    for (size_t offset = 0; offset < size && !(connection->flags & kFlagCloseNow); offset += piece) {
        int n = static_cast<int>(std::min(piece, size - offset));
        if (byteBufferAppend(&connection->received, bytes + offset, n) != n) break;
        handleConnectionEvent(connection, kSocketReceived, &n);
        handleConnectionEvent(connection, kSocketPoll, &now);
        consumeOutput(connection, connection->unsent);  // as if sent
        handleConnectionEvent(connection, kSocketSent, nullptr);
    }
}
