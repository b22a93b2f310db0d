// Feeds arbitrary bytes, in arbitrary pieces, through the web server core's HTTP layer
// without sockets: head parsing, dispatch, the core's own replies, pipelining and close.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "jsonserver/core/WebServer.h"
#include "jsonserver/tests/support/DetachedConnection.h"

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
    SocketConnection* connection = acceptDetachedConnection(server, fuzzRequestHandler, nullptr);
    // The first byte picks the piece size, as the network would split the stream.
    feedInPieces(connection, data + 1, size - 1, 1 + data[0] % 64);
    destroySocketConnection(connection);
    return 0;
}
