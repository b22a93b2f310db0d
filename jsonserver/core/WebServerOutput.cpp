// Output side of the web server core: byte buffers, formatting helpers and the writers with
// which the front ends build their replies in a connection's send buffer.

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Logger.h"
#include "jsonserver/core/WebServer.h"

namespace {

// Buffers at or below this size keep their memory when emptied, so short replies reuse it. A
// buffer grown to 100000 bytes by one large body is freed once it has been consumed whole.
constexpr int32_t kKeptCapacity = 64 * 1024;    // an emptied buffer larger than this is given back
constexpr size_t kMaxFormattedBytes = 1 << 24;  // a formatter that keeps failing is given up on here
constexpr size_t kAppendLocalBytes = 2000;
constexpr size_t kChunkLocalBytes = 8192;

// Pairs a status code with the reason phrase that reasonPhrase finds by a linear search.
struct Reason {
    int code;
    const char* text;
};

// Codes that are not in this table fall back to "Server Error" in reasonPhrase.
const Reason kReasons[] = {
    {200, "OK"},
    {201, "Created"},
    {204, "No Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {409, "Conflict"},
    {411, "Length Required"},
    {413, "Request Entity Too Large"},
    {415, "Unsupported Media Type"},
    {423, "Locked"},
    {500, "Server Error"},
    {501, "Not Implemented"},
};

// Appends to a connection's send buffer; output that cannot be queued whole ends the connection,
// since a reply with a hole in it is worse than none.
int appendToConnection(SocketConnection* connection, const void* bytes, int length) {
    if (length <= 0) return 0;
    // Bytes a reply to HEAD does not carry count as written: they went where they belong.
    const int kept = replyBytesKept(connection, static_cast<const char*>(bytes), length);
    // Once the head of a HEAD reply has ended, kept is 0 and the append of 0 returns 0, which
    // matches kept and counts as success.
    if (byteBufferAppend(&connection->toSend, bytes, kept) == kept) {
        countQueuedOutput(connection, kept);
        return length;
    }
    // The flag keeps later writes on the same doomed connection from logging the error again.
    if (!(connection->flags & kFlagCloseNow)) {
        Logger::error("Web server send buffer cannot grow, closing connection");
    }
    connection->flags |= kFlagCloseNow;
    return 0;
}

// Returns the count of characters actually left in the buffer: an 80-character result in a 50-byte
// buffer gives 49. A formatting error gives 0 and an empty string.
int formatTruncatedV(char* buffer, size_t size, const char* format, va_list arguments) {
    if (size == 0) return 0;
    int length = std::vsnprintf(buffer, size, format, arguments);
    if (length < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(length) >= size ? static_cast<int>(size - 1) : length;
}

// Runs once per reply, guarded by the flag. The header writes a 200 status line if none was
// written yet, and the blank line ends the head, so every other header must come before the first
// chunk.
void startChunkedReply(WebConnection* connection) {
    SocketConnection* socketConnection = connection->socketConnection;
    if (socketConnection->flags & kFlagChunked) return;
    writeHeader(connection, "Transfer-Encoding", "chunked");
    writeBytes(connection, "\r\n", 2);
    socketConnection->flags |= kFlagChunked;
}

}  // namespace

// All or nothing: returns n, or 0 with the buffer untouched. Growth goes to twice the need: length
// 100 and capacity 110, plus 20 bytes, gives capacity 240.
int byteBufferAppend(ByteBuffer* buffer, const void* bytes, int n) {
    if (n <= 0) return 0;
    if (n > INT32_MAX - buffer->length) return 0;
    int32_t needed = buffer->length + n;
    if (needed >= buffer->capacity) {
        int64_t doubled = static_cast<int64_t>(needed) * 2;
        int32_t capacity = doubled > INT32_MAX ? INT32_MAX : static_cast<int32_t>(doubled);
        char* grown = static_cast<char*>(std::realloc(buffer->data, static_cast<size_t>(capacity)));
        if (grown == nullptr) return 0;
        buffer->data = grown;
        buffer->capacity = capacity;
    }
    std::memcpy(buffer->data + buffer->length, bytes, static_cast<size_t>(n));
    buffer->length = needed;
    return n;
}

// Consuming everything may free the storage and leave data null, so callers must re-read data
// after this call.
void byteBufferConsume(ByteBuffer* buffer, int n) {
    if (n <= 0) return;
    if (n < buffer->length) {
        std::memmove(buffer->data, buffer->data + n, static_cast<size_t>(buffer->length - n));
        buffer->length -= n;
        return;
    }
    buffer->length = 0;
    if (buffer->capacity > kKeptCapacity) byteBufferFree(buffer);
}

// Sets the exact capacity asked for and never shrinks; length and contents stay as they are.
bool byteBufferReserve(ByteBuffer* buffer, int32_t capacity) {
    if (capacity <= buffer->capacity) return true;
    char* grown = static_cast<char*>(std::realloc(buffer->data, static_cast<size_t>(capacity)));
    if (grown == nullptr) return false;
    buffer->data = grown;
    buffer->capacity = capacity;
    return true;
}

void byteBufferFree(ByteBuffer* buffer) {
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->capacity = 0;
}

// *buffer starts as the caller's local array. When that is too small, *buffer is pointed at
// malloc'd text, which the caller frees when it differs from its array. On -1, *buffer is left
// unchanged.
int vformatAlloc(char** buffer, size_t size, const char* format, va_list arguments) {
    va_list copy;
    // A va_list is used up by one pass, so each attempt formats from a fresh copy.
    va_copy(copy, arguments);
    int length = std::vsnprintf(*buffer, size, format, copy);
    va_end(copy);
    if (length >= 0 && static_cast<size_t>(length) < size) return length;
    if (length >= 0) {
        // The first pass reported the exact length needed, so one allocation of length+1 bytes is
        // enough.
        size = static_cast<size_t>(length) + 1;
        char* text = static_cast<char*>(std::malloc(size));
        if (text == nullptr) return -1;
        va_copy(copy, arguments);
        length = std::vsnprintf(text, size, format, copy);
        va_end(copy);
        *buffer = text;
        return length;
    }
    // A negative result gives no size hint, so the size doubles on each retry until the text fits
    // or the cap is passed.
    while (length < 0 && size < kMaxFormattedBytes) {
        size *= 2;
        char* text = static_cast<char*>(std::malloc(size));
        if (text == nullptr) return -1;
        va_copy(copy, arguments);
        length = std::vsnprintf(text, size, format, copy);
        va_end(copy);
        if (length >= 0 && static_cast<size_t>(length) < size) {
            *buffer = text;
            return length;
        }
        std::free(text);
        if (length >= 0) length = -1;
    }
    return -1;
}

int appendFormattedV(SocketConnection* connection, const char* format, va_list arguments) {
    char local[kAppendLocalBytes];
    char* text = local;
    int length = vformatAlloc(&text, sizeof(local), format, arguments);
    // An empty or failed format queues nothing. The return value is the formatter's length, not
    // the bytes queued.
    if (length > 0) appendToConnection(connection, text, length);
    if (text != local) std::free(text);
    return length;
}

int appendFormatted(WebConnection* connection, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = appendFormattedV(connection->socketConnection, format, arguments);
    va_end(arguments);
    return length;
}

int formatTruncated(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = formatTruncatedV(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

// The caller's buffer must hold at least 50 bytes; longer output is cut to 49 characters.
int formatBounded50(char* buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = formatTruncatedV(buffer, 50, format, arguments);
    va_end(arguments);
    return length;
}

char* duplicateString(const char* text) {
    size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

const char* reasonPhrase(int code) {
    for (const Reason& reason : kReasons) {
        if (reason.code == code) return reason.text;
    }
    return "Server Error";
}

void writeStatusLine(WebConnection* connection, int code) {
    // Only the first call for a request writes a line. replyWithError sets status before writing
    // its own line, so a later writeHeader adds no second one.
    if (connection->status != 0) return;
    connection->status = code;
    appendFormatted(connection, "HTTP/1.1 %d %s\r\n", code, reasonPhrase(code));
}

void writeHeader(WebConnection* connection, const char* name, const char* value) {
    if (connection->status == 0) writeStatusLine(connection, 200);
    appendFormatted(connection, "%s: %s\r\n", name, value);
}

int writeBytes(WebConnection* connection, const void* bytes, int length) {
    return appendToConnection(connection->socketConnection, bytes, length);
}

// A 255-byte chunk gets the size line "FF\r\n". A length of zero or below writes "0\r\n\r\n", the
// chunk that ends the reply, and returns 0.
int writeChunk(WebConnection* connection, const void* bytes, int length) {
    startChunkedReply(connection);
    char sizeLine[50];
    int lineLength = formatBounded50(sizeLine, "%X\r\n", static_cast<unsigned>(length < 0 ? 0 : length));
    writeBytes(connection, sizeLine, lineLength);
    int written = writeBytes(connection, bytes, length);
    writeBytes(connection, "\r\n", 2);
    return written;
}

int printfChunk(WebConnection* connection, const char* format, ...) {
    char local[kChunkLocalBytes];
    char* text = local;
    va_list arguments;
    va_start(arguments, format);
    int length = vformatAlloc(&text, sizeof(local), format, arguments);
    va_end(arguments);
    // The head is ended even when the text is empty. An empty text writes no chunk, since a
    // zero-size chunk would end the reply.
    startChunkedReply(connection);
    if (length > 0) writeChunk(connection, text, length);
    if (text != local) std::free(text);
    return length;
}

// Returns the difference of the lowercased bytes at the first mismatch, or 0 when both strings
// match up to the terminator: "Keep-Alive" against "keep-alive" gives 0.
int compareNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int difference =
            std::tolower(static_cast<unsigned char>(*a)) - std::tolower(static_cast<unsigned char>(*b));
        if (difference != 0 || *a == '\0') return difference;
    }
}
