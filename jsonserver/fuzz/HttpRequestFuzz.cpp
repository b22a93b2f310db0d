// Feeds arbitrary bytes, in arbitrary pieces, through the web server core's HTTP layer
// without sockets: head parsing, dispatch, the core's own replies, pipelining and close.
// Where one request ends and the next begins must not depend on how the stream was cut, and
// a reply to HEAD never carries more than its header block.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jsonserver/core/WebServer.h"
#include "jsonserver/tests/support/DetachedConnection.h"

namespace {

// The requests the front end was handed, one line each, for the run in progress.
std::string delivered;

bool endsWithHeadBlock(const ByteBuffer& toSend) {
    return toSend.length >= 4 && std::memcmp(toSend.data + toSend.length - 4, "\r\n\r\n", 4) == 0;
}

// The front end's answer depends on the uri's length, so every result shows up.
int fuzzRequestHandler(WebConnection* connection, int event) {
    if (event == kWebPoll) return connection->connectionUserData != nullptr ? kWebDone : kWebNotHandled;
    if (event != kWebRequest) return kWebNotHandled;
    std::string body(connection->content, static_cast<size_t>(connection->contentLength));
    delivered += std::string(connection->method) + " " + connection->uri + " " +
                 std::to_string(connection->headerCount) + " " + body + "\n";
    int result = kWebDone;
    switch (std::strlen(connection->uri) % 4) {
        case 0:
            return kWebNotHandled;
        case 1:
            writeStatusLine(connection, 200);
            writeHeader(connection, "Connection", isKeepAlive(connection) ? "keep-alive" : "close");
            writeBytes(connection, "\r\n", 2);
            writeBytes(connection, body.data(), static_cast<int>(body.size()));
            break;
        case 2:
            printfChunk(connection, "%s|%s", connection->uri,
                        connection->queryString ? connection->queryString : "");
            break;
        default:
            connection->connectionUserData = connection;
            return kWebMoreToCome;
    }
    if (connection->headOnly && !endsWithHeadBlock(connection->socketConnection->toSend)) std::abort();
    return result;
}

// Runs the bytes through a fresh connection in pieces of the given size; returns the requests delivered.
std::string deliveredRequests(const uint8_t* bytes, size_t size, size_t piece) {
    delivered.clear();
    WebServer server{};
    SocketConnection* connection = acceptDetachedConnection(server, fuzzRequestHandler, nullptr);
    feedInPieces(connection, bytes, size, piece);
    destroySocketConnection(connection);
    return delivered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    (void)parseHttpDate(text.c_str());
    if (size < 1) return 0;

    // The first byte picks the piece size, as the network would split the stream.
    const std::string inPieces = deliveredRequests(data + 1, size - 1, 1 + data[0] % 64);
    // An unfinished head is cut off by its size, which depends on what has arrived: the same
    // requests are expected only below that.
    if (size - 1 < static_cast<size_t>(kMaxHeadBytes)) {
        const std::string whole = deliveredRequests(data + 1, size - 1, size);
        if (whole != inPieces) std::abort();
    }
    return 0;
}
