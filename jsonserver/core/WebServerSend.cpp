// Sending side of the web server core: a connection's output is its send buffer with shared texts
// queued between its parts, sent in one gathered write, and counted per connection and per server
// for the bounds on waiting output: a text in full on each connection that sends it, and once on
// the server, which holds it once.

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <string>
#include <unordered_map>

#include "core/Logger.h"
#include "jsonserver/core/WebServer.h"

// One queued shared text: the send buffer's bytes written before it (and after the text ahead of
// it) go out first.
struct OutputPiece {
    OutputPiece* next;
    SharedBytes bytes;
    std::size_t sent;           // of the text
    int32_t bufferBytesBefore;  // of the send buffer
};

// The shared texts a server's connections send, each with how many of its queued pieces hold it.
// A text stays alive while a piece holds it, so its address names it.
struct TextsInFlight {
    using Holders = std::unordered_map<const std::string*, int>;
    Holders holders;
    // The entry of the last text let go, kept for the next: a client polling alone holds one text
    // after the other, and costs no allocation each time.
    Holders::node_type spare;
};

namespace {

// Parts of one gathered write. A socket whose kernel buffer is capped takes no more than a few of
// them at once; the rest waits for the next write.
constexpr int kMaxGatheredParts = 32;

// Counts a text on its server from its first holder on; false when there was no memory for that.
bool holdText(WebServer* server, const std::string* text) {
    if (server->texts == nullptr) server->texts = new (std::nothrow) TextsInFlight;
    if (server->texts == nullptr) return false;
    TextsInFlight& texts = *server->texts;
    const auto found = texts.holders.find(text);
    if (found != texts.holders.end()) {
        ++found->second;
        return true;
    }
    try {
        if (texts.spare.empty()) {
            texts.holders.emplace(text, 1);
        } else {
            texts.spare.key() = text;
            texts.spare.mapped() = 1;
            texts.holders.insert(std::move(texts.spare));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    server->unsentBytes += static_cast<int64_t>(text->size());
    return true;
}

void releaseText(WebServer* server, const std::string* text) {
    TextsInFlight& texts = *server->texts;
    const auto found = texts.holders.find(text);
    if (--found->second > 0) return;
    server->unsentBytes -= static_cast<int64_t>(text->size());
    texts.spare = texts.holders.extract(found);
}

int gatherOutput(const SocketConnection* connection, iovec* parts) {
    int count = 0;
    int32_t offset = 0;
    for (const OutputPiece* piece = connection->firstPiece; piece != nullptr && count < kMaxGatheredParts;
         piece = piece->next) {
        if (piece->bufferBytesBefore > 0) {
            parts[count].iov_base = connection->toSend.data + offset;
            parts[count].iov_len = static_cast<std::size_t>(piece->bufferBytesBefore);
            offset += piece->bufferBytesBefore;
            if (++count == kMaxGatheredParts) return count;
        }
        parts[count].iov_base = const_cast<char*>(piece->bytes->data()) + piece->sent;
        parts[count].iov_len = piece->bytes->size() - piece->sent;
        ++count;
    }
    if (count < kMaxGatheredParts && offset < connection->toSend.length) {
        parts[count].iov_base = connection->toSend.data + offset;
        parts[count].iov_len = static_cast<std::size_t>(connection->toSend.length - offset);
        ++count;
    }
    return count;
}

// Counts n bytes just queued for the connection alone (a shared text counts on the server once).
void countWaitingOutput(SocketConnection* connection, int64_t n) {
    // Output that begins to wait has made no progress yet, and has not failed to either; what its
    // client took before does not tell how it reads this.
    if (connection->unsent == 0) {
        connection->lastProgress = connection->server->progressClock;
        connection->takenSeenAt = 0;
    }
    connection->unsent += n;
}

bool isTransientSendError(int error) {
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

void countQueuedOutput(SocketConnection* connection, int64_t n) {
    if (n <= 0) return;
    connection->server->unsentBytes += n;
    countWaitingOutput(connection, n);
}

int writeSharedBytes(WebConnection* webConnection, SharedBytes bytes) {
    if (!bytes || bytes->empty()) return 0;
    SocketConnection* connection = webConnection->socketConnection;
    OutputPiece* piece = nullptr;
    if (bytes->size() <= static_cast<std::size_t>(INT_MAX)) {
        // A reply to HEAD carries no body: the copying path keeps what is left of its header block.
        if (webConnection->headOnly)
            return writeBytes(webConnection, bytes->data(), static_cast<int>(bytes->size()));
        piece = new (std::nothrow)
            OutputPiece{nullptr, bytes, 0, connection->toSend.length - connection->bytesBeforeLastPiece};
        if (piece != nullptr && !holdText(connection->server, bytes.get())) {
            delete piece;
            piece = nullptr;
        }
    }
    if (piece == nullptr) {
        // A reply with a hole in it is worse than none.
        if (!(connection->flags & kFlagCloseNow))
            Logger::error("Web server cannot queue a reply, closing connection");
        connection->flags |= kFlagCloseNow;
        return 0;
    }
    if (connection->lastPiece != nullptr) {
        connection->lastPiece->next = piece;
    } else {
        connection->firstPiece = piece;
    }
    connection->lastPiece = piece;
    connection->bytesBeforeLastPiece = connection->toSend.length;
    const int length = static_cast<int>(bytes->size());
    countWaitingOutput(connection, length);
    return length;
}

void consumeOutput(SocketConnection* connection, int64_t n) {
    n = std::min(n, connection->unsent);
    if (n <= 0) return;
    connection->unsent -= n;
    int32_t fromBuffer = 0;
    while (n > 0 && connection->firstPiece != nullptr) {
        OutputPiece* piece = connection->firstPiece;
        const auto before = static_cast<int32_t>(std::min<int64_t>(n, piece->bufferBytesBefore));
        piece->bufferBytesBefore -= before;
        connection->bytesBeforeLastPiece -= before;
        fromBuffer += before;
        n -= before;
        if (piece->bufferBytesBefore > 0) break;
        const std::size_t fromText =
            std::min<std::size_t>(static_cast<std::size_t>(n), piece->bytes->size() - piece->sent);
        piece->sent += fromText;
        n -= static_cast<int64_t>(fromText);
        if (piece->sent < piece->bytes->size()) break;
        connection->firstPiece = piece->next;
        if (connection->firstPiece == nullptr) connection->lastPiece = nullptr;
        releaseText(connection->server, piece->bytes.get());
        delete piece;  // the last connection to send a text lets it go
    }
    // What is left lies behind every queued text.
    fromBuffer += static_cast<int32_t>(n);
    connection->server->unsentBytes -= fromBuffer;
    byteBufferConsume(&connection->toSend, fromBuffer);
}

void releaseTextsInFlight(WebServer* server) {
    if (server->texts == nullptr || !server->texts->holders.empty()) return;
    delete server->texts;
    server->texts = nullptr;
}

void discardOutput(SocketConnection* connection) {
    consumeOutput(connection, connection->unsent);
    byteBufferFree(&connection->toSend);
}

bool sendOutput(SocketConnection* connection) {
    iovec parts[kMaxGatheredParts];
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(gatherOutput(connection, parts));
    if (message.msg_iovlen == 0) return true;
    const ssize_t count = sendmsg(connection->socket, &message, MSG_NOSIGNAL);
    if (count > 0) {
        consumeOutput(connection, count);
        connection->handedBytes += count;
        return true;
    }
    return count < 0 && isTransientSendError(errno);
}
